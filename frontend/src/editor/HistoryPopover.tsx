// The run-history popover of a query tab: the runs newest first, a page of 30 at a time as the
// list is scrolled towards its end, each with its outcome, its time and its statement.
import { sql, StandardSQL, PostgreSQL, MySQL, MariaSQL, MSSQL, SQLite, type SQLDialect } from '@codemirror/lang-sql';
import { HighlightStyle } from '@codemirror/language';
import { highlightCode, tags } from '@lezer/highlight';
import * as Popover from '@radix-ui/react-popover';
import { History, LoaderCircle, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { dateTimeText } from '../grid/display';
import { confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';
import { HistoryPager, historyPrefetch, type HistoryState } from './history';
import { IconButton } from '../ui/IconButton';

const dialectOf: Record<string, SQLDialect> = {
  PostgreSQL, CockroachDB: PostgreSQL, MySQL, MariaDB: MariaSQL, MSSQL, SQLite, SQLCipher: SQLite, LibSQL: SQLite,
};

const codeStyle = HighlightStyle.define([
  { tag: [tags.keyword, tags.operatorKeyword], class: 'tok-keyword' },
  { tag: [tags.string, tags.special(tags.string)], class: 'tok-string' },
  { tag: [tags.number, tags.bool, tags.null], class: 'tok-number' },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], class: 'tok-comment' },
  { tag: [tags.typeName, tags.standard(tags.name)], class: 'tok-type' },
]);

// A statement drawn read-only with the editor's highlighting, without an editor of its own.
function Code({ text, dialect }: { text: string; dialect: SQLDialect }) {
  const parts = useMemo(() => {
    const out: ReactNode[] = [];
    const tree = sql({ dialect }).language.parser.parse(text);
    highlightCode(text, tree, codeStyle,
      (code, classes) => { out.push(classes ? <span key={out.length} className={classes}>{code}</span> : code); },
      () => { out.push('\n'); });
    return out;
  }, [text, dialect]);
  return <pre className="history-code">{parts}</pre>;
}

export function HistoryPopover({ qid, kind }: { qid: string; kind: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [state, setState] = useState<HistoryState | null>(null);
  const pager = useRef<HistoryPager | null>(null);

  useEffect(() => {
    if (!open) { pager.current = null; setState(null); return; }
    const p = new HistoryPager((page, limit) => commands.queryHistoryList(qid, page, limit), (s) => { if (pager.current === p) setState(s); });
    pager.current = p;
    void p.next();
  }, [open, qid]);

  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= historyPrefetch) void pager.current?.next();
  };

  // The runs of a query are the user's record of what they ran: they are asked before all go.
  const clear = async () => {
    if (!await confirm(t('q_clearHistory'), t('q_clearHistoryConfirm'), t('q_clear'), true)) return;
    try {
      await commands.clearQueryHistory(qid);
      setOpen(false);
    } catch (e) {
      await showMessage(t('q_error'), errorText(e));
    }
  };

  const dialect = dialectOf[kind] ?? StandardSQL;
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <IconButton label={t('q_queryHistory')}><History size={15} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu history-popover" align="start" sideOffset={4} aria-label={t('q_history')}>
          <div className="history-head">
            <strong>{t('q_history')}</strong>
            <IconButton label={t('q_clearHistory')} onClick={() => { void clear(); }}><Trash2 size={14} /></IconButton>
          </div>
          <div className="history-list" onScroll={onScroll} role="list">
            {state && state.items.length === 0 && state.done && <div className="result-note">{t('q_noHistory')}</div>}
            {state?.items.map((item) => (
              <div key={item.hid} className="history-item" role="listitem">
                <div className="history-meta">
                  <span className={`run-dot ${item.error === null ? 'ok' : 'failed'}`} title={item.error ?? t('q_noError')} />
                  <span>{dateTimeText(new Date(item.createdAt), false)}</span>
                </div>
                <Code text={item.content} dialect={dialect} />
              </div>
            ))}
            {state?.loading && <div className="result-note"><LoaderCircle size={14} className="spin" /></div>}
            {state?.error && (
              <div className="result-note" role="alert">
                {t('q_error')}: {state.error}
                <button className="btn" onClick={() => { void pager.current?.next(); }}>{t('q_retry')}</button>
              </div>
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
