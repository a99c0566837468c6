// A new table's foreign key, edited in a popover: the referenced schema, table and column (the
// catalogue's names offered) and what an update or delete of the referenced row does.
import * as Popover from '@radix-ui/react-popover';
import { Plus } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { FkAction, ForeignKey } from '../dialect/statements';
import { useWindowStore } from '../window/store';
import * as M from './model';
import { IconButton } from '../ui/IconButton';

// A foreign key's chip and its popover; `fk` null is the "Add Foreign Key" button, which adds
// the key once a table and column are chosen and the popover closes. `onChange(null)` deletes.
export function ForeignKeyPopover({ fk, schemas, withSchemas, tables, defaultSchema = '', onChange }: {
  fk: ForeignKey | null; schemas: readonly string[]; withSchemas: boolean; tables: Record<string, string[]>; defaultSchema?: string;
  onChange: (fk: ForeignKey | null) => void;
}) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const [draft, setDraft] = useState<ForeignKey>(fk ?? M.emptyForeignKey(defaultSchema));
  const [open, setOpen] = useState(false);
  const [columns, setColumns] = useState<{ status: 'none' } | { status: 'loading' } | { status: 'ready'; names: string[] }>({ status: 'none' });
  const current = fk ?? draft;
  const schemaTables = tables[current.schema] ?? (withSchemas ? [] : Object.values(tables)[0] ?? []);
  const known = schemaTables.includes(current.table);

  useEffect(() => {
    if (!open || !known) { setColumns({ status: 'none' }); return; }
    let live = true;
    setColumns({ status: 'loading' });
    store.catalogue.columns({ schema: current.schema, table: current.table }).then(
      (cs) => { if (live) setColumns({ status: 'ready', names: cs.map((c) => c.name) }); },
      () => { if (live) setColumns({ status: 'none' }); },
    );
    return () => { live = false; };
  }, [open, known, current.schema, current.table, store]);

  const set = (next: ForeignKey) => { if (fk) onChange(next); else setDraft(next); };
  const action = (a: string) => a as FkAction;
  const listId = `td-fk-${useId().replaceAll(':', '')}`;

  return (
    <Popover.Root open={open} onOpenChange={(o) => {
      setOpen(o);
      if (!o && !fk && draft.table && draft.column) { onChange(draft); setDraft(M.emptyForeignKey(defaultSchema)); }
      if (o && !fk) setDraft(M.emptyForeignKey(defaultSchema));
    }}>
      <Popover.Trigger asChild>
        {fk
          ? <button className="btn td-chip td-fk" data-testid="fk-chip">{M.foreignKeyChip(fk, withSchemas)}</button>
          : <IconButton label={t('td_addForeignKey')}><Plus size={14} /></IconButton>}
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu td-popover td-fk-popover" sideOffset={4} align="end" data-testid="fk-popover">
          <div className="menu-label">{t('td_foreignKey')}</div>
          <label className="field"><span>{t('td_constraintName')}</span>
            <input className="input" placeholder={t('td_automatic')} value={current.name ?? ''} spellCheck={false}
              onChange={(e) => set({ ...current, name: e.target.value || null })} />
          </label>
          {withSchemas && (
            <label className="field"><span>{t('td_referencedSchema')}</span>
              <select className="input" aria-label={t('td_referencedSchema')} value={current.schema} onChange={(e) => set({ ...current, schema: e.target.value, table: '', column: '' })}>
                {schemas.map((s) => <option key={s} value={s}>{s}</option>)}
              </select>
            </label>
          )}
          <label className="field"><span>{t('td_referencedTable')}</span>
            <input className="input" aria-label={t('td_referencedTable')} list={`${listId}-t`} value={current.table} spellCheck={false}
              onChange={(e) => set({ ...current, table: e.target.value, column: '' })} />
            <datalist id={`${listId}-t`}>{schemaTables.map((x) => <option key={x} value={x} />)}</datalist>
          </label>
          <label className="field"><span>{t('td_referencedColumn')}</span>
            <input className="input" aria-label={t('td_referencedColumn')} list={`${listId}-c`} value={current.column} spellCheck={false}
              placeholder={columns.status === 'loading' ? t('td_loading') : ''} onChange={(e) => set({ ...current, column: e.target.value })} />
            <datalist id={`${listId}-c`}>{columns.status === 'ready' && columns.names.map((x) => <option key={x} value={x} />)}</datalist>
          </label>
          <div className="td-fk-actions">
            <label className="field"><span>{t('td_onUpdate')}</span>
              <select className="input" aria-label={t('td_onUpdate')} value={current.onUpdate} onChange={(e) => set({ ...current, onUpdate: action(e.target.value) })}>
                {M.fkActions.map((a) => <option key={a} value={a}>{a}</option>)}
              </select>
            </label>
            <label className="field"><span>{t('td_onDelete')}</span>
              <select className="input" aria-label={t('td_onDelete')} value={current.onDelete} onChange={(e) => set({ ...current, onDelete: action(e.target.value) })}>
                {M.fkActions.map((a) => <option key={a} value={a}>{a}</option>)}
              </select>
            </label>
          </div>
          {fk && <button className="btn ghost danger-text" onClick={() => { setOpen(false); onChange(null); }}>{t('td_delete')}</button>}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
