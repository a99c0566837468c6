// The left-hand list of the AI settings tabs (agents, providers): a head with the tab's "new"
// control, the stored records with a "Delete" context menu each, a splitter, and the chosen
// record's form at the right with the last failure above it.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { emit, errorText } from '../../runtime/ipc';
import { clamp, useSplitter } from '../../ui/splitter';
import { PendingSaves } from './autosave';
import { ContextMenuItem } from '../../ui/MenuItem';

export interface StoredRecord { id: number; name: string }

export function RecordList<T extends StoredRecord>({ testId, pane, head, leading, records, selected, onChoose, onDelete, failure, children }: {
  testId: string;
  pane: { name: string; initial: number; min: number; max: number };
  head: ReactNode;
  leading?: ReactNode; // what stands above the stored records (a built-in one, or the empty list's text)
  records: T[];
  selected: number | null;
  onChoose: (id: number) => void;
  onDelete: (id: number) => void;
  failure: string | null;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const list = useSplitter(pane);
  return (
    <div className="ai-settings" data-testid={testId}>
      <div className="ai-settings-list" style={{ width: list.size }}>
        <div className="ai-settings-list-head">{head}</div>
        <div className="ai-settings-items">
          {leading}
          {records.map((r) => (
            <ContextMenu.Root key={r.id}>
              <ContextMenu.Trigger asChild>
                <div className={`ai-settings-item${r.id === selected ? ' selected' : ''}`} role="button" tabIndex={0}
                  onClick={() => onChoose(r.id)} onKeyDown={(e) => { if (e.key === 'Enter') onChoose(r.id); }}>
                  <span>{r.name}</span>
                </div>
              </ContextMenu.Trigger>
              <ContextMenu.Portal>
                <ContextMenu.Content className="menu">
                  <ContextMenuItem danger onSelect={() => onDelete(r.id)}>{t('ai_delete')}</ContextMenuItem>
                </ContextMenu.Content>
              </ContextMenu.Portal>
            </ContextMenu.Root>
          ))}
        </div>
      </div>
      <div className="resizer ai-resizer" role="separator" aria-orientation="vertical"
        onPointerDown={list.start((x) => clamp(x, pane.min, pane.max))} />
      <div className="ai-settings-form">
        {failure && <div className="ai-settings-failure" role="alert">{failure}</div>}
        {children}
      </div>
    </div>
  );
}

// The records of a tab and the choice among them: edits stored after a pause (autosave.ts),
// created and deleted through the tab's commands, with the failures worded for the tab.
export function useStoredRecords<T extends StoredRecord>({ load, update, refreshEvent, create: createRecord, delete: deleteRecord, none, chooseFirst }: {
  load: () => Promise<T[]>;
  update: (r: T) => Promise<unknown>;
  refreshEvent: string;
  create: (fields: Record<string, unknown>) => Promise<number>;
  delete: (id: number) => Promise<unknown>;
  none: number | null; // the choice when no stored record is chosen
  chooseFirst: boolean; // choose the first record once they are loaded
}) {
  const { t } = useTranslation();
  const tRef = useRef(t);
  tRef.current = t;
  const [records, setRecords] = useState<T[]>([]);
  const [selected, setSelected] = useState<number | null>(none);
  const [failure, setFailure] = useState<string | null>(null);
  // Made once: the tab's commands do not change while it is shown.
  const saves = useMemo(() => new PendingSaves<T>(
    (_id, r) => update(r).then(() => undefined),
    (e) => setFailure(`${tRef.current('ai_saveFailed')}: ${errorText(e)}`),
    () => void emit(refreshEvent),
  ), []);
  useEffect(() => {
    void load().then((l) => {
      setRecords(l);
      if (chooseFirst) setSelected((s) => s ?? l[0]?.id ?? null);
    }, (e) => setFailure(errorText(e)));
    return () => { void saves.flushAll(); };
  }, [saves]);

  const choose = (id: number) => {
    if (selected !== null && selected !== id) void saves.flush(selected);
    setSelected(id);
  };
  const create = async (fields: Omit<T, 'id'>) => {
    setFailure(null);
    try {
      const id = await createRecord(fields as Record<string, unknown>);
      setRecords((l) => [...l, { ...fields, id } as T]);
      choose(id);
      saves.changed();
    } catch (e) { setFailure(`${t('ai_createFailed')}: ${errorText(e)}`); }
  };
  const remove = async (id: number) => {
    setFailure(null);
    saves.drop(id);
    try {
      await deleteRecord(id);
      setRecords((l) => l.filter((r) => r.id !== id));
      if (selected === id) setSelected(none);
      saves.changed();
    } catch (e) { setFailure(`${t('ai_deleteFailed')}: ${errorText(e)}`); }
  };
  const edit = (r: T) => {
    setRecords((l) => l.map((x) => (x.id === r.id ? r : x)));
    saves.edit(r.id, r);
  };
  return { records, selected, failure, choose, create, remove, edit };
}
