// The row editor, pinned at the right of a table view: one field per column for an insert or an
// update of one row, the statement it makes, and the button that runs it.
import * as Menu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { Eraser, FileCode, KeyRound, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { clamp, useSplitter } from '../ui/splitter';
import { DEFAULT, type EditValue, type Entry } from '../dialect/quote';
import type { ColumnInfo } from '../dialect/statements';
import { bytesSize, dateTimeText } from '../grid/display';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import '../grid/locales';
import { errorText } from '../runtime/ipc';
import { pickFile, pickFileBytes } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import type { Builders } from './model';
import { changed, editorSql, emptyRaw, setField, updateFailed, type RowEditor } from './rowEditor';
import { FormattedSql } from './FormattedSql';

const pane = { name: 'rowEditor', initial: 250, min: 172, max: 500 };

export interface RowEditorPanelProps {
  editor: RowEditor;
  columns: readonly ColumnInfo[];
  kind: string;
  readOnly: boolean;
  entry: Entry;
  build: Builders;
  onChange: (e: RowEditor) => void;
  onClose: () => void;
  run: (sql: string) => Promise<void>;
}

const isRawForm = (v: EditValue | undefined): v is { raw: boolean; value: Exclude<EditValue, object> } =>
  typeof v === 'object' && v !== null && !(v instanceof Uint8Array);

export function RowEditorPanel({ editor, columns, readOnly, entry, build, onChange, onClose, run }: RowEditorPanelProps) {
  const { t } = useTranslation();
  const size = useSplitter(pane);
  const [running, setRunning] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => { first.current?.focus(); }, [editor.mode]);
  const built = editorSql(build, entry, columns, editor);

  const submit = async () => {
    if ('error' in built) {
      if (built.error === updateFailed.text) await showMessage(updateFailed.title, updateFailed.text);
      return;
    }
    setRunning(true);
    try { await run(built.sql); } catch (e) { await showMessage(t('tv_error'), errorText(e)); } finally { setRunning(false); }
  };

  const placeholder = (v: EditValue | undefined, c: ColumnInfo): string => {
    if (v === DEFAULT) return 'DEFAULT';
    if (v === null) return 'NULL';
    if (v instanceof Uint8Array) return bytesSize(v.length);
    if (isRawForm(v) && String(v.value) === '') return v.raw ? t('tv_rawEmpty') : t('tv_empty');
    if (v === undefined && c.defaultValue !== null) return c.defaultValue === '' ? t('tv_empty') : c.defaultValue;
    return '';
  };

  return (
    <>
      <div className="resizer" role="separator" aria-orientation="vertical" onPointerDown={size.start((x) => clamp(x, pane.min, pane.max), -1)} />
      {/* Ctrl+Enter runs the update or insert from any field: the button is past every field's own. */}
      <aside className="tv-editor" style={{ width: size.size }} data-testid="row-editor" onKeyDown={(e) => {
        if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.defaultPrevented) return;
        e.preventDefault();
        e.stopPropagation();
        if (!readOnly && !running && !('error' in built && built.error === '')) void submit();
      }}>
        <div className="tv-editor-head">
          <strong>{editor.mode === 'Update' ? t('tv_updateRow') : t('tv_insertRow')}</strong>
          <div className="spacer" />
          <IconButton label={t('tv_close')} onClick={onClose}><X size={14} /></IconButton>
        </div>
        <div className="tv-fields">
          {columns.map((c, i) => {
            const v = editor.values[c.name];
            const set = (x: EditValue | undefined) => onChange(setField(editor, c.name, x));
            const boxText = isRawForm(v) ? String(v.value) : '';
            return (
              <div key={c.name} className={`tv-field${changed(editor, c.name) ? ' changed' : ''}`} data-column={c.name}>
                <div className="tv-field-head">
                  {c.primaryKey && <KeyRound size={12} className="tv-key" aria-label={t('tv_primaryKey')} />}
                  <span className="tv-field-name">{c.name}</span>
                  <span className="tv-field-type">{c.datatype}</span>
                  {c.notNull && <span className="tv-mark" title={t('tv_notNull')}>NN</span>}
                  {c.defaultValue !== null && <span className="tv-mark" title={t('tv_hasDefault')}>D</span>}
                  <div className="spacer" />
                  <IconButton label={t('tv_clearField')} onClick={() => set(undefined)}><Eraser size={12} /></IconButton>
                  <Menu.Root>
                    <Menu.Trigger asChild><button className="btn ghost tv-option">{t('q_option')}</button></Menu.Trigger>
                    <Menu.Portal>
                      <Menu.Content className="menu" align="end">
                        <MenuItem onSelect={() => set(null)}>{t('q_setNull')}</MenuItem>
                        <MenuItem onSelect={() => set(DEFAULT)}>{t('q_setDefault')}</MenuItem>
                        <MenuItem onSelect={() => set({ raw: false, value: '' })}>{t('q_setEmpty')}</MenuItem>
                        <MenuItem onSelect={() => { void pickFile().then(async (f) => { if (f) set({ raw: false, value: await f.text() }); }).catch((e) => showMessage(t('tv_error'), errorText(e))); }}>{t('q_selectTextFile')}</MenuItem>
                        <MenuItem onSelect={() => { void pickFileBytes().then((b) => { if (b) set(b); }).catch((e) => showMessage(t('tv_error'), errorText(e))); }}>{t('q_selectBinaryFile')}</MenuItem>
                        <MenuItem onSelect={() => set({ raw: false, value: dateTimeText(new Date(), false) })}>{t('q_currentDatetime')}</MenuItem>
                        <MenuItem onSelect={() => set({ raw: false, value: String(Date.now()) })}>{t('q_currentTimestamp')}</MenuItem>
                      </Menu.Content>
                    </Menu.Portal>
                  </Menu.Root>
                </div>
                <input ref={i === 0 ? first : undefined} className={`input${emptyRaw(v) ? ' invalid' : ''}`} value={boxText} placeholder={placeholder(v, c)}
                  aria-label={c.name} readOnly={readOnly}
                  onChange={(e) => set({ raw: isRawForm(v) ? v.raw : false, value: e.target.value })} />
                {isRawForm(v) && (
                  <label className="tv-check">
                    <input type="checkbox" checked={v.raw} onChange={(e) => set({ raw: e.target.checked, value: v.value })} />{t('tv_rawSql')}
                  </label>
                )}
              </div>
            );
          })}
        </div>
        <div className="tv-editor-bar">
          <Popover.Root>
            <Popover.Trigger asChild><IconButton label={t('tv_statement')}><FileCode size={14} /></IconButton></Popover.Trigger>
            <Popover.Portal>
              <Popover.Content className="menu tv-sql-popover" side="top" sideOffset={4}>
                {'sql' in built ? <FormattedSql sqls={[built.sql]} /> : <pre className="tv-sql">{built.error}</pre>}
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
          <div className="spacer" />
          {!readOnly && (
            <button className="btn primary" disabled={running || ('error' in built && built.error === '')} onClick={() => void submit()} title="Ctrl+Enter">
              {editor.mode === 'Update' ? t('tv_update') : t('tv_insert')}
            </button>
          )}
        </div>
      </aside>
    </>
  );
}
