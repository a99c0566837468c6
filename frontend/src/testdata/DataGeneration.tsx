// The test-data dialog of a table data view: per column a list of value generators, a row count,
// and the three ways to use them: a preview of the statement, an export to a file, and an insert
// into the table. A large insert runs in steps, showing how far it got, and can be cancelled
// between two steps; the view reads its rows again when the insert ends, however it ends.
import * as Dialog from '@radix-ui/react-dialog';
import * as Menu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { Download, FileCode, KeyRound, LoaderCircle, Plus, Trash2, X } from 'lucide-react';
import { Fragment, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Entry } from '../dialect/quote';
import type { ColumnInfo } from '../dialect/statements';
import { formatNumber } from '../runtime/i18n';
import { errorText } from '../runtime/ipc';
import { savePath } from '../runtime/shell';
import { readLanguage } from '../runtime/settings';
import { showMessage } from '../ui/dialogs';
import { useWindowStore } from '../window/store';
import * as G from './generators';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import './locales';
import './testdata.css';

export interface DataGenerationProps { entry: Entry; columns: readonly ColumnInfo[]; readOnly: boolean; onClose: () => void; onDone: () => void }

type Run = { done: number; total: number; cancelled: boolean };

export function DataGeneration({ entry, columns, readOnly, onClose, onDone }: DataGenerationProps) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const language = readLanguage();
  const [plan, setPlan] = useState<G.ColumnPlan[]>(() => columns.map((c) => ({ name: c.name, generators: [], scale: G.typeScale(c.datatype) })));
  const [rows, setRows] = useState(G.defaultRows);
  const [run, setRun] = useState<Run | null>(null);
  const [preview, setPreview] = useState<string>('');
  const cancel = useRef(false);

  const count = G.rowCount(rows);
  const valid = G.planValid(plan, rows);
  const setGenerators = (at: number, f: (g: G.Generator[]) => G.Generator[]) =>
    setPlan((p) => p.map((c, i) => (i === at ? { ...c, generators: f(c.generators) } : c)));

  const insert = async () => {
    if (!valid || count === null) return;
    const columnsSent = G.insertColumns(plan);
    cancel.current = false;
    setRun({ done: 0, total: count, cancelled: false });
    try {
      const done = await G.insertInSteps(count, (n) => store.dialect.batchInsert(entry, columnsSent, n), () => cancel.current,
        (n) => setRun((r) => ({ done: n, total: count, cancelled: r?.cancelled ?? false })));
      if (cancel.current && done < count) await showMessage(t('dg_cancelled'), t('dg_cancelledText', { n: formatNumber(done, language) }));
      else await showMessage(t('dg_insertSuccessful'), t('dg_inserted', { n: formatNumber(done, language) }));
    } catch (e) {
      await showMessage(t('dg_error'), errorText(e));
    } finally {
      setRun(null);
      onDone();
    }
  };

  const exportFile = async () => {
    if (!valid || count === null) return;
    const filter = { name: 'SQL', extensions: ['sql'] };
    try {
      const path = await savePath(`insert-${entry.schema}.${entry.table}`, [filter]);
      if (path === undefined) throw new Error(t('dg_exportFailed')); // no file dialog of the shell
      if (!path) return;
      await store.dialect.exportBatchInsert(path, entry, G.insertColumns(plan), count);
    } catch (e) {
      await showMessage(t('dg_exportFailed'), errorText(e));
    }
  };

  const showPreview = async () => {
    if (!valid || count === null) return;
    setPreview('');
    try { setPreview(await store.dialect.batchInsertPreview(entry, G.insertColumns(plan), count)); } catch (e) { setPreview(errorText(e)); }
  };

  const running = run !== null;

  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) { if (running) cancel.current = true; else onClose(); } }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog dg-dialog" aria-describedby={undefined} data-testid="data-generation">
          <div className="dg-head">
            <Dialog.Title asChild><h2>{t('dg_title')}</h2></Dialog.Title>
            <Dialog.Close asChild><IconButton label={t('dg_close')} disabled={running}><X size={14} /></IconButton></Dialog.Close>
          </div>
          <div className="dg-columns">
            {columns.map((c, at) => (
              <div key={c.name} className="dg-column" data-testid="dg-column">
                <div className="dg-column-head">
                  {c.primaryKey ? <KeyRound size={12} className="dg-key" aria-label={t('dg_primaryKey')} /> : <span className="dg-key" />}
                  <strong>{c.name}</strong>
                  <span className="dg-type">{c.datatype.toLowerCase()}</span>
                  {c.notNull && <span className="dg-flag" title={t('dg_notNull')}>NN</span>}
                  {c.defaultValue !== null && <span className="dg-flag" title={t('dg_hasDefault')}>D</span>}
                  <div className="spacer" />
                  {plan[at].generators.length > 1 && <span className="dg-note">{t('dg_randomSelection')}</span>}
                  <GeneratorMenu onPick={(type) => setGenerators(at, (g) => [...g, G.newGenerator(type)])} />
                </div>
                {plan[at].generators.length === 0 && <div className="dg-empty">{t('dg_noGenerator')}</div>}
                {plan[at].generators.map((g, i) => (
                  <GeneratorRow key={i} n={i + 1} generator={g}
                    onChange={(next) => setGenerators(at, (list) => list.map((x, j) => (j === i ? next : x)))}
                    onRemove={() => setGenerators(at, (list) => list.filter((_, j) => j !== i))} />
                ))}
              </div>
            ))}
          </div>
          <div className="dg-bar">
            <label className="field dg-rows"><span>{t('dg_rows')}</span>
              <input className="input" list="dg-row-choices" inputMode="numeric" value={rows} aria-label={t('dg_rows')} disabled={running}
                onChange={(e) => setRows(G.typedRows(e.target.value))} />
              <datalist id="dg-row-choices">{G.rowSuggestions.map((n) => <option key={n} value={formatNumber(n, 'en')} />)}</datalist>
              {count === null && <span className="dg-invalid">{t('dg_invalidNumber')}</span>}
            </label>
            <div className="spacer" />
            <IconButton label={t('dg_export')} disabled={!valid || running} onClick={() => void exportFile()}><Download size={14} /></IconButton>
            <Popover.Root onOpenChange={(o) => { if (o) void showPreview(); }}>
              <Popover.Trigger asChild>
                <IconButton label={t('dg_preview')} disabled={!valid || running}><FileCode size={14} /></IconButton>
              </Popover.Trigger>
              <Popover.Portal>
                <Popover.Content className="menu dg-preview dg-layer" side="top" align="end" sideOffset={4}>
                  {preview ? <pre className="td-sql" data-testid="dg-preview">{preview}</pre> : <LoaderCircle size={14} className="spin" />}
                </Popover.Content>
              </Popover.Portal>
            </Popover.Root>
            {!readOnly && !running && <button className="btn primary" disabled={!valid} onClick={() => void insert()}>{t('dg_insert')}</button>}
          </div>
          {run && (
            <div className="dg-progress" data-testid="dg-progress">
              <progress max={run.total} value={run.done} />
              <span>{t('dg_progress', { done: formatNumber(run.done, language), total: formatNumber(run.total, language) })}</span>
              <button className="btn" onClick={() => { cancel.current = true; setRun((r) => r && { ...r, cancelled: true }); }} disabled={run.cancelled}>
                {run.cancelled && <LoaderCircle size={14} className="spin" />}{t('dg_cancel')}
              </button>
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function GeneratorMenu({ onPick }: { onPick: (type: G.GeneratorType) => void }) {
  const { t } = useTranslation();
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <IconButton label={t('dg_addGenerator')}><Plus size={14} /></IconButton>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu dg-layer dg-menu" align="end" sideOffset={4} collisionPadding={8}>
          {G.generatorGroups.map((group, i) => (
            <Fragment key={i}>
              {i > 0 && <Menu.Separator className="menu-sep" />}
              {group.map((type) => <MenuItem key={type} onSelect={() => onPick(type)}>{t(`dg_type_${type}`)}</MenuItem>)}
            </Fragment>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function GeneratorRow({ n, generator: g, onChange, onRemove }: { n: number; generator: G.Generator; onChange: (g: G.Generator) => void; onRemove: () => void }) {
  const { t } = useTranslation();
  const bounds = g.type === 'RandomInteger' || g.type === 'RandomFloat' || g.type === 'RandomText';
  return (
    <div className="dg-generator" data-testid="dg-generator">
      <div className="dg-generator-row">
        <span className="dg-n">{n}.</span>
        <span className="dg-label">{t(`dg_type_${g.type}`)}</span>
        {g.type === 'Custom' && (
          <>
            <input className="input" aria-label={t('dg_value')} placeholder={t('dg_value')} value={g.value} spellCheck={false} onChange={(e) => onChange({ ...g, value: e.target.value })} />
            <label className="td-switch"><input type="checkbox" checked={g.raw} onChange={(e) => onChange({ ...g, raw: e.target.checked })} />{t('dg_raw')}</label>
          </>
        )}
        {bounds && (
          <>
            <input className="input dg-bound" aria-label={g.type === 'RandomText' ? t('dg_minLength') : t('dg_min')} value={g.min} onChange={(e) => onChange({ ...g, min: e.target.value })} />
            <span>–</span>
            <input className="input dg-bound" aria-label={g.type === 'RandomText' ? t('dg_maxLength') : t('dg_max')} value={g.max} onChange={(e) => onChange({ ...g, max: e.target.value })} />
          </>
        )}
        {g.type === 'RandomIpAddress' && (
          <select className="input dg-select" aria-label={t('dg_contain')} value={g.contain} onChange={(e) => onChange({ ...g, contain: e.target.value as G.IpContain })}>
            {G.ipChoices.map((c) => <option key={c} value={c}>{c}</option>)}
          </select>
        )}
        {g.type === 'RandomUnixTimestamp' && (
          <label className="td-switch"><input type="checkbox" checked={g.ms} onChange={(e) => onChange({ ...g, ms: e.target.checked })} />{t('dg_milliseconds')}</label>
        )}
        <div className="spacer" />
        <IconButton label={t('dg_remove')} onClick={onRemove}><Trash2 size={14} /></IconButton>
      </div>
      {!G.generatorValid(g) && <div className="dg-invalid">{t('dg_invalidNumber')}</div>}
    </div>
  );
}
