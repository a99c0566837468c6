// The console tab of a key-value connection: one command line at a time, run by the store on
// the chosen namespace, each answer under its line. A Redis line waits for its own reply however
// long it takes (BLPOP k 0 until an element comes): the line then tells that it is waiting, and
// "Stop waiting" gives up on it; the store closes the console's connection, so the server ends
// the command and no later write is taken by it. An S3 line (an upload above all) shows how far
// it got, and its Stop ends the transfer: the line then tells, in the store's words, what was
// done (an upload stopped part-way stored nothing).
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { FolderOpen, Send } from 'lucide-react';
import { errorText, listen } from '../runtime/ipc';
import { pickPath } from '../runtime/shell';
import { confirm, showMessage } from '../ui/dialogs';
import { useWindow, useWindowStore } from '../window/store';
import { useKv } from './KeyBrowser';
import { kvModelOf } from './model';
import {
  dropsQuestion, insertPath, isReadOnly, namespaceName, namespaceWord, pushHistory, walkHistory,
  type ConsoleDrops, type ConsoleLine, type ConsoleReply, type KvKind, type LineResult,
} from './records';
import { IconButton } from '../ui/IconButton';
import { Line } from './ConsoleLine';
import { Help } from './ConsoleHelp';
import './locales';
import './kv.css';

export { waitingAfter } from './ConsoleLine';

const stickToBottom = 24; // px: within this of the bottom, the view follows new output

export function Console({ active }: { active: boolean }) {
  const { t, i18n } = useTranslation();
  const store = useWindowStore();
  const model = kvModelOf(store);
  const kind = useWindow((s) => s.connection.connection?.config.type) as KvKind;
  const readOnly = useWindow((s) => isReadOnly(s.connection.connection?.config.options));
  const namespaces = useKv(model, (s) => s.namespaces);
  const browsing = useKv(model, (s) => s.selected);
  const [chosen, setChosen] = useState<string | null>(null);
  const namespace = namespaces.some((n) => n.id === chosen) ? chosen : browsing;
  const [lines, setLines] = useState<ConsoleLine[]>([]);
  const [text, setText] = useState('');
  const [history, setHistory] = useState<string[]>([]);
  const [at, setAt] = useState<number | null>(null); // the history line shown
  const nextId = useRef(1);
  const input = useRef<HTMLInputElement>(null);
  const view = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const asking = useRef(false); // a line's question is open

  useEffect(() => { if (namespaces.length === 0) void model.loadNamespaces(); }, [model, namespaces.length]);
  useEffect(() => { if (active) input.current?.focus(); }, [active]);
  // An S3 line's upload tells how far it got (the store counts the reads of other lines too).
  useEffect(() => listen('kv-console-progress', (payload) => {
    const p = payload as { progress: string; sent: number; total: number };
    const id = Number(p.progress);
    const now = performance.now();
    setLines((ls) => ls.map((l) => {
      if (l.id !== id || l.result.state !== 'running' || !/^set\s/i.test(l.command)) return l;
      const last = l.result.upload;
      const rate = last && now > last.at ? ((p.sent - last.sent) * 1000) / (now - last.at) : null;
      return { ...l, result: { ...l.result, upload: { sent: p.sent, total: p.total, rate, at: now } } };
    }));
  }), []);

  // Keeps the newest output in view while the user has not scrolled away from it.
  useLayoutEffect(() => {
    const el = view.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, [lines]);
  const onScroll = () => {
    const el = view.current;
    if (el) follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= stickToBottom;
  };

  // A line that Stop ended answers with what it did: shown as the stop's outcome, not an error.
  const settle = (id: number, result: LineResult) =>
    setLines((ls) => ls.map((l) => {
      if (l.id !== id || l.result.state !== 'running') return l;
      if (l.result.stopping && result.state === 'error') return { ...l, result: { state: 'stopped', message: result.message.replace(/^Error: /, '') } };
      return { ...l, result };
    }));

  const clear = () => { setLines([]); follow.current = true; input.current?.focus(); };

  const send = async () => {
    const line = text.trim();
    if (line === '' || namespace === null || asking.current) return;
    if (line.toLowerCase() !== 'clear' && kind === 'Redis' && !readOnly) {
      // A line that deletes or writes over data runs only once the user says so; the line stays
      // in the input when they do not. A check that fails leaves the line to run as typed.
      asking.current = true;
      try {
        const drops = await store.run<ConsoleDrops | null>('kv_console_drops', { namespace, command: line }).catch(() => null);
        if (drops && !(await confirm(t('kv_dropsTitle', { command: drops.command }), dropsQuestion(drops, namespace, t, i18n.language), t('kv_dropsRun'), true))) {
          input.current?.focus();
          return;
        }
      } finally {
        asking.current = false;
      }
    }
    setHistory((h) => pushHistory(h, line));
    setAt(null);
    setText('');
    if (line.toLowerCase() === 'clear') { clear(); return; }
    const id = nextId.current++;
    follow.current = true;
    setLines((ls) => [...ls, { id, namespace, command: line, result: { state: 'running', since: Date.now() } }]);
    try {
      const args = kind === 'S3' ? { namespace, command: line, readonly: readOnly, progress: String(id) } : { namespace, command: line, readonly: readOnly };
      const reply = await store.run<ConsoleReply>('kv_run_command', args);
      settle(id, { state: 'ok', reply });
      if (reply.type === 'done' || reply.type === 'redisresponse') void model.changedBy(namespace);
    } catch (e) {
      settle(id, { state: 'error', message: errorText(e) });
    }
  };

  // Stop: every line still running is given up together, since they share the console's
  // connection, which the store closes. An S3 line is not left: the store ends its transfer and
  // the line's own answer says what was done.
  const leave = () => {
    setLines((ls) => ls.map((l) => (l.result.state !== 'running' ? l
      : kind === 'S3' ? { ...l, result: { ...l.result, stopping: true } } : { ...l, result: { state: 'left' } })));
    // The lines are given up whatever the server answers; a cancel that fails found nothing
    // running any more, and the store closes the console's connection regardless.
    void store.run('sql_cancel').catch(() => {});
  };

  const insertFile = async () => {
    let path: string | null;
    try {
      path = await pickPath();
    } catch (e) {
      await showMessage(t('kv_error'), errorText(e));
      return;
    }
    if (!path) return;
    const el = input.current;
    const caret = el?.selectionStart ?? text.length;
    const next = insertPath(text, caret, path);
    setText(next.text);
    requestAnimationFrame(() => { el?.focus(); el?.setSelectionRange(next.caret, next.caret); });
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key === 'Enter' && !e.shiftKey && !ctrl) { e.preventDefault(); void send(); return; }
    if (ctrl && e.key.toLowerCase() === 'k') { e.preventDefault(); clear(); return; }
    if (ctrl && e.key.toLowerCase() === 'o') { e.preventDefault(); void insertFile(); return; }
    if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && (text === '' || (at !== null && history[at] === text))) {
      const step = walkHistory(history, at, e.key === 'ArrowUp' ? -1 : 1);
      if (!step) return;
      e.preventDefault();
      setAt(step.at);
      setText(step.text);
    }
  };

  const word = t(namespaceWord[kind] ?? 'kv_namespace');
  return (
    <div className="kv-console" data-testid="kv-console">
      <div className="kv-console-lines" ref={view} onScroll={onScroll} data-testid="console-lines">
        {lines.map((l) => <Line key={l.id} line={l} kind={kind} onLeave={leave} onReconnect={() => void store.reconnect()} />)}
      </div>
      <div className="kv-console-input">
        <select className="select kv-console-ns" aria-label={word} title={word} value={namespace ?? ''} onChange={(e) => setChosen(e.target.value)}>
          {namespaces.map((n) => <option key={n.id} value={n.id}>{namespaceName(n, kind)}</option>)}
        </select>
        <input ref={input} className="input kv-console-text" value={text} placeholder={t('kv_placeholder')} aria-label={t('kv_placeholder')}
          spellCheck={false} autoComplete="off" data-testid="console-input"
          onChange={(e) => { setText(e.target.value); setAt(null); }} onKeyDown={onKey} />
        <Help kind={kind} />
        <IconButton label={t('kv_insertPath')} title={`${t('kv_insertPath')} (Ctrl+O)`} onClick={() => void insertFile()}><FolderOpen size={16} /></IconButton>
        <button className="btn primary" disabled={namespace === null} onClick={() => void send()}><Send size={14} />{t('kv_send')}</button>
      </div>
    </div>
  );
}

