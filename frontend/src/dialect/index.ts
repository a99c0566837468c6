// The SQL dialect of the database page: the one place where pages quote names and values and
// build per-kind SQL.
export * from './kinds';
export * from './quote';
export * from './statements';
export * from './target';
export { Dialect, nativePort, type Config, type InsertColumn, type SqlPort } from './dialect';
