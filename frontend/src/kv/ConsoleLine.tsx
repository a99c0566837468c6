// One line of the key-value console: its command, and under it the answer, the wait (with Stop)
// or the failure.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, LoaderCircle } from 'lucide-react';
import { errorText } from '../runtime/ipc';
import { writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { isTunnelFailure } from '../window/connection';
import { DownloadButton, transferText } from './Downloads';
import { ValueView } from './ValueView';
import type { ConsoleLine, ConsoleReply, KvKind, LineResult, RedisReplyValue } from './records';
import { IconButton } from '../ui/IconButton';
import { PiecedText } from './PiecedText';
import { visibleText } from '../ui/visibleText';

export const waitingAfter = 1000; // ms before a running line offers to stop waiting

export function Line({ line, kind, onLeave, onReconnect }: { line: ConsoleLine; kind: KvKind; onLeave: () => void; onReconnect: () => void }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const r = line.result;
  return (
    <div className="kv-line" data-testid="console-line" data-state={r.state}>
      <div className="kv-line-command">
        <span className="kv-prompt">{'>'}</span>
        <code>{line.command}</code>
        <IconButton label={t('kv_copy')} className="kv-copy" title={copied ? t('kv_copied') : t('kv_copy')}
          onClick={() => { writeClipboard(line.command).then(() => setCopied(true), (e) => showMessage(t('kv_error'), errorText(e))); }}>
          {copied ? <Check size={12} /> : <Copy size={12} />}
        </IconButton>
      </div>
      <div className="kv-line-result" data-testid="console-result">
        {r.state === 'running' && <Running result={r} kind={kind} onLeave={onLeave} />}
        {r.state === 'left' && <span className="kv-muted">{t('kv_left')}</span>}
        {r.state === 'stopped' && <span className="kv-muted" data-testid="console-stopped">{r.message}</span>}
        {r.state === 'error' && (
          <div className="kv-error" role="alert">
            <pre>{r.message}</pre>
            {/* A dropped tunnel took the connection: Reconnect stands under its text. */}
            {isTunnelFailure(r.message) && <div className="kv-error-hint"><button className="btn" onClick={onReconnect}>{t('kv_reopen')}</button></div>}
            {kind === 'Redis' && /timed out/i.test(r.message) && (
              <div className="kv-error-hint"><span>{t('kv_timedOut')}</span><button className="btn" onClick={onReconnect}>{t('kv_reopen')}</button></div>
            )}
          </div>
        )}
        {r.state === 'ok' && <Reply reply={r.reply} namespace={line.namespace} kind={kind} />}
      </div>
    </div>
  );
}

function Running({ result, kind, onLeave }: { result: Extract<LineResult, { state: 'running' }>; kind: KvKind; onLeave: () => void }) {
  const { t } = useTranslation();
  const { since, upload, stopping } = result;
  const [long, setLong] = useState(() => Date.now() - since >= waitingAfter);
  useEffect(() => {
    if (long) return;
    const timer = setTimeout(() => setLong(true), Math.max(0, waitingAfter - (Date.now() - since)));
    return () => clearTimeout(timer);
  }, [since, long]);
  if (stopping) {
    return <div className="kv-running" data-testid="console-running"><LoaderCircle size={14} className="spin" /><span>{t('kv_stopping')}</span></div>;
  }
  if (kind !== 'S3') {
    return (
      <div className="kv-running" data-testid="console-running">
        <LoaderCircle size={14} className="spin" />
        {long && <><span>{t('kv_waiting')}</span><button className="btn" onClick={onLeave}>{t('kv_stopWaiting')}</button></>}
      </div>
    );
  }
  // An S3 line: an upload's progress as a download shows it, and Stop at once.
  return (
    <div className="kv-running" data-testid="console-running">
      {upload ? (
        <span className="kv-transfer" data-testid="console-upload">
          <progress max={upload.total} value={upload.sent} />
          <span>{transferText({ path: null, received: upload.sent, total: upload.total, rate: upload.rate },
            (done, total) => t('kv_sizeOf', { done, total }), (rate) => t('kv_perSecond', { rate }))}</span>
        </span>
      ) : <><LoaderCircle size={14} className="spin" />{long && <span>{t('kv_waitingS3')}</span>}</>}
      {(upload || long) && <button className="btn" onClick={onLeave} data-testid="console-stop">{t('kv_stop')}</button>}
    </div>
  );
}

function Reply({ reply, namespace, kind }: { reply: ConsoleReply; namespace: string; kind: KvKind }) {
  const { t } = useTranslation();
  switch (reply.type) {
    case 'done': return <span className="kv-done"><Check size={14} />{t('kv_done')}</span>;
    case 'keys':
      return reply.value.length === 0
        ? <span className="kv-muted">{t('kv_noResult')}</span>
        : <ol className="kv-reply-list">{reply.value.map((k, i) => <li key={i}>{k}</li>)}</ol>;
    case 'get':
      return (
        <div className="kv-get">
          <div className="kv-get-head"><strong>{visibleText(reply.value.key.value)}</strong>
            {(reply.value.output.value !== null || kind === 'S3') && <DownloadButton namespace={namespace} entryKey={reply.value.key} entry={reply.value.output} />}</div>
          <ValueView entry={reply.value.output} compact />
        </div>
      );
    case 'redisresponse': return <RedisReply value={reply.value.response} debug={reply.value.debug} />;
  }
}

// The structure's debug text is the reply's tooltip only while it stays a readable size.
const debugTitleChars = 10_000;

// A Redis reply: one text as it is, a list numbered from 1, a map as pairs. A verbatim text
// (INFO's) comes as its format and its text: only the text is drawn. A long text is drawn in
// pieces, as the key detail draws a value.
function RedisReply({ value, debug }: { value: RedisReplyValue; debug: string }) {
  const title = debug.length <= debugTitleChars ? debug : undefined;
  if (value.type === 'list' && value.value.length === 2 && debug.startsWith('VerbatimString(')) {
    return <div className="kv-reply-text" title={title}><PiecedText text={value.value[1]} /></div>;
  }
  switch (value.type) {
    case 'string': return <div className="kv-reply-text" title={title}><PiecedText text={value.value} /></div>;
    case 'list':
      return <ol className="kv-reply-list" title={title}>{value.value.map((v, i) => <li key={i}><PiecedText text={v} /></li>)}</ol>;
    case 'map':
      return (
        <table className="kv-reply-map" title={title}>
          <tbody>{value.value.map((e, i) => <tr key={i}><th><pre>{e.key}</pre></th><td><PiecedText text={e.value} /></td></tr>)}</tbody>
        </table>
      );
  }
}
