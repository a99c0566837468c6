// A run of statements from a query tab: one after another, each waiting until its turn, then
// running, then over with its result or error. "Stop" marks the running and waiting ones
// stopped and asks the server to cancel the running statement; what finishes after it is not
// shown, but the stopped statement says what the server did (`stop`). Every statement sent is recorded in the
// query's run history; a failed record is reported, not dropped.
import type { SqlQueryResult } from '../runtime/rows';
import { errorText } from '../runtime/ipc';
import type { CancelAnswer } from '../runtime/results';
import type { DdlType } from './commands';
import { shortName } from './statements';

export type RunStatus = 'waiting' | 'running' | 'stopped' | 'over';
// What became of the statement that was running at Stop: the cancel is on its way, the server
// cancelled it, it finished before the cancel arrived, or no cancel could reach the server.
export type StopOutcome = 'cancelling' | 'cancelled' | 'finished' | 'uncancelled';
export interface RunStatement {
  sql: string;
  name: string; // "{position}. {short name}"
  status: RunStatus;
  stop?: StopOutcome; // only on the statement that was running at Stop
  startedAt?: number; // Date.now() when it began running: the elapsed time shown meanwhile
  result?: SqlQueryResult;
  error?: string;
}

export interface RunDeps {
  readOnly: boolean; // the connection is in read-only mode
  isReadOnly: (sql: string) => Promise<boolean>;
  query: (sql: string) => Promise<SqlQueryResult>;
  cancel: () => Promise<CancelAnswer>; // the window's running statement, on the server
  record: (sql: string, error: string | null) => Promise<unknown>;
  recordFailed: (error: string) => void;
  ddlType: (sqls: string[]) => Promise<DdlType>;
  readOnlyError: string;
}

export interface Run {
  statements: RunStatement[];
  stop(): void;
  over: Promise<void>; // every statement is over, with its result or error, or stopped
  done: Promise<DdlType | null>; // then the schema flags of the statements that succeeded
}

export function startRun(sqls: readonly string[], deps: RunDeps, changed: (statements: RunStatement[]) => void): Run {
  let statements: RunStatement[] = sqls.map((sql, i) => ({ sql, name: `${i + 1}. ${shortName(sql)}`, status: 'waiting' }));
  let stopped = false;
  let cancelled: Promise<CancelAnswer | null> | null = null; // set by Stop while a statement is sent
  let sending = -1; // the statement whose query is awaited
  // The stopped statement's outcome, once both its query and the cancel have answered.
  const settle = async (i: number, failed: boolean) => {
    const answer = cancelled ? await cancelled : null;
    const outcome: StopOutcome = answer === 'sent' || answer === 'idle' ? (failed && answer === 'sent' ? 'cancelled' : 'finished') : 'uncancelled';
    update(i, { stop: outcome });
  };
  const update = (i: number, next: Partial<RunStatement>) => {
    statements = statements.map((s, k) => (k === i ? { ...s, ...next } : s));
    changed(statements);
  };

  const succeeded: string[] = [];
  const over = (async (): Promise<void> => {
    for (let i = 0; i < statements.length && !stopped; i++) {
      const sql = statements[i].sql;
      update(i, { status: 'running', startedAt: Date.now() });
      if (deps.readOnly) {
        let allowed: boolean;
        // A statement that cannot be told to only read is refused, with the read-only error.
        try { allowed = await deps.isReadOnly(sql); } catch { allowed = false; }
        if (stopped) break;
        if (!allowed) {
          update(i, { status: 'over', error: deps.readOnlyError });
          continue; // not sent, and nothing recorded
        }
      }
      sending = i;
      try {
        const result = await deps.query(sql);
        record(deps, sql, null);
        if (stopped) { await settle(i, false); break; }
        succeeded.push(sql);
        update(i, { status: 'over', result });
      } catch (e) {
        const error = errorText(e);
        record(deps, sql, error);
        if (stopped) { await settle(i, true); break; }
        update(i, { status: 'over', error });
      } finally {
        sending = -1;
      }
    }
  })();
  const done = over.then(async (): Promise<DdlType | null> => {
    if (succeeded.length === 0) return null;
    // Not knowing what the statements changed only leaves the tree as it was, for its Refresh to read anew.
    try { return await deps.ddlType(succeeded); } catch { return null; }
  });

  changed(statements);
  return {
    get statements() { return statements; },
    stop() {
      if (stopped) return;
      stopped = true;
      // A cancel that fails is told, as the statement's "uncancelled" outcome.
      if (sending >= 0) cancelled = deps.cancel().catch(() => null);
      statements = statements.map((s, k) => (s.status === 'running' || s.status === 'waiting'
        ? { ...s, status: 'stopped', ...(k === sending ? { stop: 'cancelling' as const } : {}) }
        : s));
      changed(statements);
    },
    over,
    done,
  };
}

// The history is written without waiting for it; a failure reaches the user.
function record(deps: RunDeps, sql: string, error: string | null): void {
  deps.record(sql, error).catch((e) => deps.recordFailed(errorText(e)));
}
