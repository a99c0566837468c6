// The grid's menus: the context menu of a cell and of a column's header, and the choice among a
// cell's several foreign keys. They act through the grid's own hands (`GridActions`).
import * as ContextMenu from '@radix-ui/react-context-menu';
import { useTranslation } from 'react-i18next';
import { ContextMenuItem } from '../ui/MenuItem';
import { SubMenu } from '../ui/SubMenu';
import { columnValues, copyForms, insertTarget, textOf, type CopyForm } from './copy';
import type { EditValue } from './edits';
import { columnMin } from './layout';
import { selectedRows, type Cell, type Selection } from './selection';
import type { FkMenu as FkChoice } from './store';
import type { FilterType, FkTarget, ResultGridProps } from './types';

export interface GridActions {
  copy: (text: string) => void;
  copyCell: (cell: Cell) => void;
  copySelected: (form: CopyForm) => void;
  setChange: (cell: Cell, edit: EditValue | null) => void;
  markDeletions: () => void;
  fitColumn: (col: number) => void;
  setWidth: (col: number, width: number) => void;
}

const filters: [string, FilterType][] = [['=', 'Equal'], ['!=', 'NotEqual'], ['>', 'GreaterThan'], ['>=', 'GreaterThanOrEqual'], ['<', 'LessThan'], ['<=', 'LessThanOrEqual']];

export function CellMenu({ grid, cell, selection, clipboardText, act }: {
  grid: ResultGridProps; cell: Cell; selection: Selection; clipboardText: string; act: GridActions;
}) {
  const { t } = useTranslation();
  const { kind, columns, rows, entry, target, onFilter } = grid;
  const editable = !!grid.editable;
  const canEdit = editable && !grid.readOnly;
  const value = rows.cell(cell.row, cell.col);
  const name = columns[cell.col].name;
  return (
    <ContextMenu.Content className="menu">
      <ContextMenuItem onSelect={() => act.copyCell(cell)}>{t('q_copyCell')}</ContextMenuItem>
      <SubMenu label={t('q_copyRowsAs')}>
        {copyForms.map((form) => (
          <ContextMenuItem key={form} onSelect={() => act.copySelected(form)}
            disabled={form === 'INSERT SQL' && !insertTarget({ entry, target })}>{form}</ContextMenuItem>
        ))}
      </SubMenu>
      <ContextMenuItem onSelect={() => act.copy(columnValues(kind, rows.pick(selectedRows(selection)), cell.col))}>{t('q_copyColumnValues')}</ContextMenuItem>
      {onFilter && (
        <SubMenu label={t('q_filter')}>
          {clipboardText !== '' && (
            <ContextMenuItem onSelect={() => onFilter(name, 'Equal', clipboardText)}>{t('q_fromClipboard')}</ContextMenuItem>
          )}
          <ContextMenuItem onSelect={() => onFilter(name, 'IsNull', null)}>IS NULL</ContextMenuItem>
          <ContextMenuItem onSelect={() => onFilter(name, 'IsNotNull', null)}>IS NOT NULL</ContextMenuItem>
          {filters.map(([op, type]) => (
            <ContextMenuItem key={type} onSelect={() => onFilter(name, type, value)}>
              {op} {textOf(kind, value)}
            </ContextMenuItem>
          ))}
        </SubMenu>
      )}
      {editable && (
        <>
          <ContextMenu.Separator className="menu-sep" />
          <SubMenu label={t('q_updateCellAs')} disabled={!canEdit}>
            <ContextMenuItem onSelect={() => act.setChange(cell, { kind: 'value', value: null })}>{t('q_null')}</ContextMenuItem>
            <ContextMenuItem onSelect={() => act.setChange(cell, { kind: 'default' })}>{t('q_default')}</ContextMenuItem>
            <ContextMenuItem onSelect={() => act.setChange(cell, { kind: 'value', value: '' })}>{t('q_empty')}</ContextMenuItem>
          </SubMenu>
          <ContextMenuItem disabled={!canEdit} onSelect={() => grid.onRowEditor?.(cell.row, 'update')}>{t('q_editRow')}</ContextMenuItem>
          <ContextMenuItem disabled={!canEdit} onSelect={() => grid.onRowEditor?.(cell.row, 'insert')}>{t('q_duplicateRow')}</ContextMenuItem>
          <ContextMenuItem danger disabled={!canEdit} onSelect={act.markDeletions}>
            {selection.rows.size > 1 ? t('q_deleteRows') : t('q_deleteRow')}
          </ContextMenuItem>
        </>
      )}
    </ContextMenu.Content>
  );
}

export function HeaderMenu({ grid, col, typeLabel, act }: { grid: ResultGridProps; col: number; typeLabel: string; act: GridActions }) {
  const { t } = useTranslation();
  const { columns, onSort } = grid;
  const name = columns[col].name;
  const cur = grid.sort?.name === name ? grid.sort.type : null;
  return (
    <ContextMenu.Content className="menu">
      <ContextMenuItem onSelect={() => act.copy(name)}>{t('q_copyName')}</ContextMenuItem>
      <ContextMenuItem disabled={columns[col].datatype === ''} onSelect={() => act.copy(typeLabel)}>{t('q_copyDataType')}</ContextMenuItem>
      <ContextMenu.Separator className="menu-sep" />
      <ContextMenuItem onSelect={() => grid.onColumnTransform?.()}>{t('q_columnTransform')}</ContextMenuItem>
      <ContextMenuItem onSelect={() => act.fitColumn(col)}>{t('q_resizeFit')}</ContextMenuItem>
      <ContextMenuItem onSelect={() => act.setWidth(col, columnMin)}>{t('q_resizeMin')}</ContextMenuItem>
      {onSort && (
        <>
          <ContextMenu.Separator className="menu-sep" />
          <ContextMenuItem disabled={cur === null} onSelect={() => onSort(null)}>{t('q_unsorted')}</ContextMenuItem>
          <ContextMenuItem disabled={cur === 'Ascending'} onSelect={() => onSort({ name, type: 'Ascending' })}>{t('q_sortAsc')}</ContextMenuItem>
          <ContextMenuItem disabled={cur === 'Descending'} onSelect={() => onSort({ name, type: 'Descending' })}>{t('q_sortDesc')}</ContextMenuItem>
        </>
      )}
    </ContextMenu.Content>
  );
}

// A cell with several foreign keys: the choice of which to follow.
export function FkMenu({ menu, onFollow, onClose }: { menu: FkChoice; onFollow?: (target: FkTarget, row: number, col: number) => void; onClose: () => void }) {
  return (
    <div className="menu fk-menu" style={{ left: menu.x, top: menu.y }} role="menu" onPointerLeave={onClose}>
      {menu.targets.map((target) => (
        <div key={`${target.toTable.schema}.${target.toTable.table}.${target.toColumn}`} className="menu-item" role="menuitem"
          onClick={() => { onFollow?.(target, menu.cell.row, menu.cell.col); onClose(); }}>
          {target.toTable.table}.{target.toColumn}
        </div>
      ))}
    </div>
  );
}
