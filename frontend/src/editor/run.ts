// A run of statements from a query tab: one after another, each waiting until its turn, then
// running, then over with its result or error. "Stop" marks the running and waiting ones
// stopped, and what finishes after it is not shown. Every statement sent is recorded in the
// query's run history; a failed record is reported, not dropped.
import type { SqlQueryResult } from '../runtime/binary';
import { errorText } from '../runtime/ipc';
import type { DdlType } from './commands';
import { shortName } from './statements';

export type RunStatus = 'waiting' | 'running' | 'stopped' | 'over';
export interface RunStatement {
  sql: string;
  name: string; // "{position}. {short name}"
  status: RunStatus;
  result?: SqlQueryResult;
  error?: string;
}

export interface RunDeps {
  readOnly: boolean; // the connection is in read-only mode
  isReadOnly: (sql: string) => Promise<boolean>;
  query: (sql: string) => Promise<SqlQueryResult>;
  record: (sql: string, error: string | null) => Promise<unknown>;
  recordFailed: (error: string) => void;
  ddlType: (sqls: string[]) => Promise<DdlType>;
  readOnlyError: string;
}

export interface Run {
  statements: RunStatement[];
  stop(): void;
  done: Promise<DdlType | null>; // the schema flags of the statements that succeeded
}

export function startRun(sqls: readonly string[], deps: RunDeps, changed: (statements: RunStatement[]) => void): Run {
  let statements: RunStatement[] = sqls.map((sql, i) => ({ sql, name: `${i + 1}. ${shortName(sql)}`, status: 'waiting' }));
  let stopped = false;
  const update = (i: number, next: Partial<RunStatement>) => {
    statements = statements.map((s, k) => (k === i ? { ...s, ...next } : s));
    changed(statements);
  };

  const done = (async (): Promise<DdlType | null> => {
    const succeeded: string[] = [];
    for (let i = 0; i < statements.length && !stopped; i++) {
      const sql = statements[i].sql;
      update(i, { status: 'running' });
      if (deps.readOnly) {
        let allowed: boolean;
        try { allowed = await deps.isReadOnly(sql); } catch { allowed = false; }
        if (stopped) break;
        if (!allowed) {
          update(i, { status: 'over', error: deps.readOnlyError });
          continue; // not sent, and nothing recorded
        }
      }
      try {
        const result = await deps.query(sql);
        record(deps, sql, null);
        if (stopped) break;
        succeeded.push(sql);
        update(i, { status: 'over', result });
      } catch (e) {
        const error = errorText(e);
        record(deps, sql, error);
        if (stopped) break;
        update(i, { status: 'over', error });
      }
    }
    if (succeeded.length === 0) return null;
    try { return await deps.ddlType(succeeded); } catch { return null; }
  })();

  changed(statements);
  return {
    get statements() { return statements; },
    stop() {
      if (stopped) return;
      stopped = true;
      statements = statements.map((s) => (s.status === 'running' || s.status === 'waiting' ? { ...s, status: 'stopped' } : s));
      changed(statements);
    },
    done,
  };
}

// The history is written without waiting for it; a failure reaches the user.
function record(deps: RunDeps, sql: string, error: string | null): void {
  deps.record(sql, error).catch((e) => deps.recordFailed(errorText(e)));
}
