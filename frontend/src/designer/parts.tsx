// Pieces both designer tabs draw: the statement preview with its copy button, the index rows with
// their option and column popovers, a switch, and the failure shown beside the form.
import * as Popover from '@radix-ui/react-popover';
import { Copy, FileCode, GripVertical, Plus, Trash2, Undo2, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { IndexInfo } from '../dialect/statements';
import type { RowMark } from '../dialect/designer';
import { writeClipboard } from '../runtime/shell';
import { ErrorPointer } from '../ui/ErrorPointer';
import { closeIndexColumns } from './model';
import { IconButton } from '../ui/IconButton';
import './locales';

// The statements a button will send, one per line, and a button that copies them.
export function SqlPreview({ text }: { text: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  return (
    <Popover.Root onOpenChange={() => setCopied(false)}>
      <Popover.Trigger asChild>
        <button className="btn ghost" data-testid="designer-preview"><FileCode size={14} />{t('td_sqlPreview')}</button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu td-sql-popover" align="end" sideOffset={4}>
          <pre className="td-sql" data-testid="designer-sql">{text}</pre>
          <div className="td-sql-bar">
            <button className="btn" onClick={() => { void writeClipboard(text).then(() => setCopied(true), () => setCopied(false)); }}>
              <Copy size={14} />{copied ? t('td_copied') : t('td_copy')}
            </button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange?: (v: boolean) => void }) {
  return (
    <label className="td-switch" title={label}>
      <input type="checkbox" checked={checked} disabled={disabled} aria-label={label} onChange={(e) => onChange?.(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function Mark({ mark }: { mark: RowMark }) {
  const { t } = useTranslation();
  if (!mark) return <span className="td-mark" />;
  const text = { Added: t('td_added'), Deleted: t('td_deleted'), Changed: t('td_changed') }[mark];
  return <span className={`td-mark td-mark-${mark.toLowerCase()}`} data-testid="designer-mark">{text}</span>;
}

// The failure of the last send, beside the form until the next one.
// A failure with the server's text; `statements` (what was sent) let the line it names be shown.
export function Failure({ title, text, statements = [] }: { title: string; text: string | null; statements?: readonly string[] }) {
  if (text === null) return null;
  return (
    <div className="td-failure" role="alert" data-testid="designer-failure">
      <strong>{title}</strong><pre>{text}</pre>
      <ErrorPointer error={text} statements={statements} />
    </div>
  );
}

export function Section({ title, add, onAdd, children }: { title: string; add?: string; onAdd?: () => void; children: ReactNode }) {
  return (
    <section className="td-section">
      <div className="td-section-head">
        <h3>{title}</h3>
        {add && onAdd && <button className="btn ghost" onClick={onAdd}><Plus size={14} />{add}</button>}
      </div>
      {children}
    </section>
  );
}

export const DragHandle = ({ onDragStart }: { onDragStart: () => void }) => {
  const { t } = useTranslation();
  return (
    <span className="td-handle" draggable title={t('td_drag')} aria-label={t('td_drag')}
      onDragStart={(e) => { e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', 'row'); onDragStart(); }}>
      <GripVertical size={14} />
    </span>
  );
};

export function DeleteButton({ dropped, onClick }: { dropped?: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  return dropped
    ? <IconButton label={t('td_undo')} onClick={onClick}><Undo2 size={14} /></IconButton>
    : <IconButton label={t('td_delete')} onClick={onClick}><Trash2 size={14} /></IconButton>;
}

// One index: its name, the option chip and its columns. `locked` rows (base indexes) show their
// option and columns without editing them; `nameLocked` keeps the name as read too.
export function IndexEditor({ index, choices, locked, nameLocked, onChange }: {
  index: IndexInfo; choices: readonly string[]; locked?: boolean; nameLocked?: boolean; onChange: (i: IndexInfo) => void;
}) {
  const { t } = useTranslation();
  const option = index.option;
  return (
    <>
      <input className="input td-name" placeholder={t('td_automatic')} aria-label={t('td_name')} value={index.name ?? ''} disabled={nameLocked}
        onChange={(e) => onChange({ ...index, name: e.target.value })} spellCheck={false} />
      <Popover.Root>
        <Popover.Trigger asChild>
          <button className="btn td-chip" disabled={locked}>{option.unique ? t('td_uniqueIndex') : t('td_index')}</button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="menu td-popover" sideOffset={4} align="start">
            <div className="menu-label">{t('td_indexOption')}</div>
            <Switch label={t('td_unique')} checked={option.unique} onChange={(unique) => onChange({ ...index, option: { ...option, unique } })} />
            <label className="field"><span>{t('td_condition')}</span>
              <input className="input" value={option.condition ?? ''} spellCheck={false}
                onChange={(e) => onChange({ ...index, option: { ...option, condition: e.target.value || null } })} />
            </label>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <div className="td-chips">
        {index.columns.map((c, at) => (
          <Popover.Root key={at} defaultOpen={c.name === '' && !locked}
            onOpenChange={(open) => { if (!open) onChange({ ...index, columns: closeIndexColumns(index.columns) }); }}>
            <Popover.Trigger asChild>
              <button className="btn td-chip" disabled={locked} data-testid="index-column">{c.name || '…'}</button>
            </Popover.Trigger>
            <Popover.Portal>
              <Popover.Content className="menu td-popover" sideOffset={4} align="start">
                <label className="field"><span>{t('td_indexColumn')}</span>
                  <select className="input" value={c.name} aria-label={t('td_indexColumn')}
                    onChange={(e) => onChange({ ...index, columns: index.columns.map((x, i) => (i === at ? { name: e.target.value } : x)) })}>
                    <option value="">{t('td_none')}</option>
                    {choices.filter((n) => n === c.name || !index.columns.some((x) => x.name === n)).map((n) => <option key={n} value={n}>{n}</option>)}
                  </select>
                </label>
                <button className="btn ghost" onClick={() => onChange({ ...index, columns: index.columns.filter((_, i) => i !== at) })}><X size={14} />{t('td_delete')}</button>
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
        ))}
        {!locked && (
          <IconButton label={t('td_addIndexColumn')}
            onClick={() => onChange({ ...index, columns: [...index.columns, { name: '' }] })}><Plus size={14} /></IconButton>
        )}
      </div>
    </>
  );
}
