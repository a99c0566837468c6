// What a result grid is given: the result, the table it shows, its keys and the hands of its
// owner for edits, filters, sorting and following a foreign key.
import type { QueryColumn, Value } from '../runtime/binary';
import type { ResultRows } from '../runtime/rows';
import type { EditValue } from './edits';
import type { Entry } from './sql';

export interface FkTarget { toTable: { schema: string; table: string }; toColumn: string }
export type SortType = 'Ascending' | 'Descending';
export interface GridSort { name: string; type: SortType }
export type FilterType = 'IsNull' | 'IsNotNull' | 'Equal' | 'NotEqual' | 'GreaterThan' | 'GreaterThanOrEqual' | 'LessThan' | 'LessThanOrEqual';

export interface ResultGridProps {
  columns: readonly QueryColumn[];
  rows: ResultRows;
  kind: string; // the connection's kind: how bytes and INSERT texts are written
  viewName: string; // column widths are kept per view for the session
  entry?: Entry; // the shown table; a statement's result has none
  target?: Entry; // a statement's result: the one table it read, which its INSERT SQL copy names
  startNumber?: number;
  primaryKeys?: readonly string[];
  foreignKeys?: Record<string, FkTarget[]>;
  foreignKeysInto?: Record<string, FkTarget[]>;
  onFollowKey?: (target: FkTarget, row: number, col: number) => void;
  editable?: boolean;
  readOnly?: boolean; // a read-only connection: edits are disabled
  deletions?: ReadonlySet<number>;
  onDeletionsChange?: (next: Set<number>) => void;
  changes?: ReadonlyMap<number, EditValue>;
  onChangesChange?: (next: Map<number, EditValue>) => void;
  onFilter?: (column: string, type: FilterType, value: Value) => void;
  sort?: GridSort | null;
  onSort?: (sort: GridSort | null) => void;
  onRowEditor?: (row: number, mode: 'update' | 'insert') => void;
  onColumnTransform?: () => void;
}
