// The cell viewer: a popover under a cell with its data type, a copy button and the value in a
// text box; in an editable grid the value can be changed, typed as raw SQL or set from the
// "Option" menu, and "Ok" records the change (or drops it when it equals the stored value).
import * as Menu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { QueryColumn, Value } from '../runtime/binary';
import { errorText } from '../runtime/ipc';
import { pickFile, pickFileBytes, writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { textOf } from './copy';
import { bytesSize, dateTimeText } from './display';
import { differs, type EditValue } from './edits';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';

const minBox = { width: 224, height: 48 };

// A text box lays out all of its text before it shows any (a 10 MB text took seconds), so a text
// longer than `bigText` is shown read-only, a piece at a time: the first piece in the viewer's
// first frame, `piecesPerFrame` more in each frame after. Editing it as a whole is the user's
// choice ("Edit Text"), and takes the text box.
export const bigText = 100_000; // characters
export const pieceSize = 16_384; // characters of one piece
const piecesPerFrame = 64;

function TextPieces({ text, box, focusRef }: { text: string; box: { width: number; height: number }; focusRef: React.RefObject<HTMLDivElement | null> }) {
  useEffect(() => {
    const host = focusRef.current;
    if (!host) return;
    host.replaceChildren();
    let at = 0;
    let frame = 0;
    const more = () => {
      const part = document.createDocumentFragment();
      for (let n = 0; n < (at === 0 ? 1 : piecesPerFrame) && at < text.length; n++, at += pieceSize) {
        const piece = document.createElement('pre');
        piece.textContent = text.slice(at, at + pieceSize);
        part.appendChild(piece);
      }
      host.appendChild(part);
      if (at < text.length) frame = requestAnimationFrame(more);
      else host.dataset.complete = 'true';
    };
    more();
    return () => cancelAnimationFrame(frame);
  }, [text, focusRef]);
  return <div ref={focusRef} className="textarea code cell-text cell-pieces" tabIndex={0} role="document"
    style={{ width: box.width, height: box.height, minWidth: minBox.width, minHeight: minBox.height }} />;
}

function readBoxSize(key: string): { width: number; height: number } {
  try {
    const v = JSON.parse(sessionStorage.getItem(`CellViewer-${key}`) ?? 'null');
    if (v && v.width >= minBox.width && v.height >= minBox.height) return v;
  } catch { /* the default size */ }
  return { width: 320, height: 120 };
}

type Draft = { kind: 'text'; text: string } | { kind: 'null' } | { kind: 'default' } | { kind: 'bytes'; bytes: Uint8Array };

function draftOf(change: EditValue | null, value: Value): { draft: Draft; raw: boolean } {
  const v = change ? change : { kind: 'value' as const, value };
  if (v.kind === 'default') return { draft: { kind: 'default' }, raw: false };
  if (v.kind === 'raw') return { draft: { kind: 'text', text: v.sql }, raw: true };
  if (v.value === null) return { draft: { kind: 'null' }, raw: false };
  if (v.value instanceof Uint8Array) return { draft: { kind: 'bytes', bytes: v.value }, raw: false };
  return { draft: { kind: 'text', text: typeof v.value === 'object' ? textOf('', v.value) : String(v.value) }, raw: false };
}

export function CellViewer({ rect, kind, column, value, change, editable, storageKey, onApply, onClose }: {
  rect: { left: number; top: number; width: number; height: number };
  kind: string; column: QueryColumn; value: Value; change: EditValue | null; editable: boolean; storageKey: string;
  onApply: (edit: EditValue | null) => void; onClose: () => void;
}) {
  const { t } = useTranslation();
  const start = draftOf(change, value);
  const [draft, setDraft] = useState<Draft>(start.draft);
  const [raw, setRaw] = useState(start.raw);
  const [box] = useState(() => readBoxSize(storageKey));
  const [wholeText, setWholeText] = useState(false); // a big text taken into the text box
  const textBox = useRef<HTMLTextAreaElement>(null);
  const pieces = useRef<HTMLDivElement>(null);

  const text = draft.kind === 'text' ? draft.text : '';
  const inPieces = draft.kind === 'text' && !wholeText && text.length > bigText;
  const placeholder = draft.kind === 'default' ? 'DEFAULT' : draft.kind === 'null' ? 'NULL' : draft.kind === 'bytes' ? bytesSize(draft.bytes.length)
    : raw ? t('q_rawEmpty') : 'EMPTY';

  const apply = () => {
    let edit: EditValue;
    if (draft.kind === 'default') edit = { kind: 'default' };
    else if (draft.kind === 'null') edit = { kind: 'value', value: null };
    else if (draft.kind === 'bytes') edit = { kind: 'value', value: draft.bytes };
    else if (raw) {
      if (draft.text === '') return; // an empty raw value is refused
      edit = { kind: 'raw', sql: draft.text };
    } else edit = { kind: 'value', value: draft.text };
    onApply(differs(edit, value, textOf(kind, value)) ? edit : null);
  };

  const fromFile = async (binary: boolean) => {
    try {
      if (binary) {
        const bytes = await pickFileBytes();
        if (bytes) setDraft({ kind: 'bytes', bytes });
        return;
      }
      const file = await pickFile();
      if (file) setDraft({ kind: 'text', text: await file.text() });
    } catch (e) {
      await showMessage(t('q_error'), errorText(e));
    }
  };

  const storeBox = (el: HTMLTextAreaElement) => {
    try {
      sessionStorage.setItem(`CellViewer-${storageKey}`, JSON.stringify({ width: Math.max(minBox.width, el.offsetWidth), height: Math.max(minBox.height, el.offsetHeight) }));
    } catch { /* the size lasts for this viewer only */ }
  };

  return (
    <Popover.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Popover.Anchor asChild>
        <div className="cell-anchor" style={rect} />
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content className="menu cell-viewer" side="bottom" align="start" sideOffset={2} onOpenAutoFocus={(e) => {
          // The value takes the keys at once, the caret after its text, so what is typed adds to it.
          e.preventDefault();
          const target = textBox.current ?? pieces.current;
          target?.focus({ preventScroll: true });
          if (target instanceof HTMLTextAreaElement) target.setSelectionRange(target.value.length, target.value.length);
        }}>
          <div className="cell-viewer-bar">
            <span className="hint">{column.datatype}</span>
            <span className="spacer" />
            <IconButton label={t('q_copy')}
              onClick={() => { writeClipboard(textOf(kind, value)).catch((e) => showMessage(t('q_error'), errorText(e))); }}><Copy size={14} /></IconButton>
            {editable && (
              <>
                <label className="hint raw-switch"><input type="checkbox" checked={raw} onChange={(e) => setRaw(e.target.checked)} />{t('q_asRawSql')}</label>
                <Menu.Root>
                  <Menu.Trigger asChild><button className="btn ghost">{t('q_option')}</button></Menu.Trigger>
                  <Menu.Portal>
                    <Menu.Content className="menu" align="end">
                      <MenuItem onSelect={() => setDraft({ kind: 'null' })}>{t('q_setNull')}</MenuItem>
                      <MenuItem onSelect={() => setDraft({ kind: 'default' })}>{t('q_setDefault')}</MenuItem>
                      <MenuItem onSelect={() => setDraft({ kind: 'text', text: '' })}>{t('q_setEmpty')}</MenuItem>
                      <MenuItem onSelect={() => { void fromFile(false); }}>{t('q_selectTextFile')}</MenuItem>
                      <MenuItem onSelect={() => { void fromFile(true); }}>{t('q_selectBinaryFile')}</MenuItem>
                      <MenuItem onSelect={() => setDraft({ kind: 'text', text: dateTimeText(new Date(), false) })}>{t('q_currentDatetime')}</MenuItem>
                      <MenuItem onSelect={() => setDraft({ kind: 'text', text: String(Date.now()) })}>{t('q_currentTimestamp')}</MenuItem>
                    </Menu.Content>
                  </Menu.Portal>
                </Menu.Root>
              </>
            )}
          </div>
          {inPieces ? (
            <>
              <TextPieces text={text} box={box} focusRef={pieces} />
              <div className="cell-viewer-bar">
                <span className="hint">{t('q_bigText', { count: text.length })}</span>
                <span className="spacer" />
                {editable && <button className="btn" onClick={() => setWholeText(true)}>{t('q_editText')}</button>}
              </div>
            </>
          ) : (
            // Bytes are not text: typing never turns them into one. The "Option" menu replaces them.
            <textarea ref={textBox} className="textarea code cell-text" readOnly={!editable || draft.kind === 'bytes'} value={text} placeholder={placeholder}
              style={{ width: box.width, height: box.height, minWidth: minBox.width, minHeight: minBox.height }}
              onPointerUp={(e) => storeBox(e.currentTarget)}
              onChange={(e) => setDraft({ kind: 'text', text: e.target.value })} spellCheck={false} />
          )}
          {editable && (
            <div className="cell-viewer-bar">
              {change && <button className="btn" onClick={() => onApply(null)}>{t('q_discardChanges')}</button>}
              <span className="spacer" />
              <button className="btn primary" onClick={apply}>{t('q_ok')}</button>
            </div>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
