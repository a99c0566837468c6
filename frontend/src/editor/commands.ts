// The native commands of the saved-query panel, the query tabs and their run history, each with
// the arguments it takes.
import { invoke } from '../runtime/ipc';

export interface QueryItem { qid: string; name: string }
export interface HistoryItem { hid: string; content: string; error: string | null; createdAt: number }
export interface StatementPosition { startLine: number; startColumn: number; endLine: number; endColumn: number }
export interface DdlType { table: boolean; suggest: boolean }

export const queryList = (cid: string) => invoke<QueryItem[]>('query_list', { cid });
export const createQuery = (cid: string, name: string, content: string) => invoke<string>('create_query', { cid, name, content });
export const importQuery = (cid: string, path: string) => invoke<null>('import_query', { cid, path });
export const exportQuery = (qid: string, path: string) => invoke<null>('export_query', { qid, path });
export const renameQuery = (qid: string, name: string) => invoke<null>('rename_query', { qid, name });
export const duplicateQuery = (qid: string) => invoke<null>('duplicate_query', { qid });
export const deleteQuery = (qid: string) => invoke<null>('delete_query', { qid });
export const queryContent = (qid: string) => invoke<string>('query_content', { qid });
export const updateQuery = (qid: string, content: string) => invoke<null>('update_query', { qid, content });

export const createQueryHistory = (cid: string, qid: string, content: string, errorContent: string | null) =>
  invoke<null>('create_query_history', errorContent === null ? { cid, qid, content } : { cid, qid, content, errorContent });
export const queryHistoryList = (qid: string, page: number, limit: number) => invoke<HistoryItem[]>('query_history_list', { qid, page, limit });
export const clearQueryHistory = (qid: string) => invoke<null>('clear_query_history', { qid });

// The statements of a text, or null when the tokenizer rejects it.
export async function statementsPosition(db: string, sql: string): Promise<StatementPosition[] | null> {
  try {
    return await invoke<StatementPosition[]>('statements_position', { db, sql });
  } catch {
    return null;
  }
}
export const statementReadonly = (db: string, sql: string) => invoke<boolean>('statement_readonly', { db, sql });
export const formatSql = (sql: string) => invoke<string>('format', { sql });
export const minifySql = (db: string, sql: string) => invoke<string>('minify', { db, sql });
export const ddlType = (db: string, sqls: string[]) => invoke<DdlType>('ddl_type', { db, sqls });
