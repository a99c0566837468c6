// The filter box of a table view: a WHERE text with suggestions of the columns and keywords for
// the word under the caret. Enter applies the text, unless the user moved into the suggestions
// with Up or Down: then it takes the chosen one.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Filter, X } from 'lucide-react';
import { applySuggestion, moveChoice, noChoice, suggestions, type Suggestion } from './suggest';
import { IconButton } from '../ui/IconButton';

export interface FilterBoxHandle { focus(): void }

export interface FilterBoxProps {
  applied: string;
  columns: readonly { name: string; datatype: string }[];
  onApply: (text: string) => void;
}

export const FilterBox = forwardRef<FilterBoxHandle, FilterBoxProps>(function FilterBox({ applied, columns, onApply }, ref) {
  const { t } = useTranslation();
  const [text, setText] = useState(applied);
  const [list, setList] = useState<Suggestion[]>([]);
  const [at, setAt] = useState(noChoice);
  const input = useRef<HTMLInputElement>(null);
  useImperativeHandle(ref, () => ({ focus: () => input.current?.focus() }), []);
  // A filter applied from elsewhere (a cell's menu, a followed key) shows in the box.
  useEffect(() => { setText(applied); }, [applied]);

  const lookUp = (value: string, caret: number) => { setList(suggestions(value, caret, columns)); setAt(noChoice); };
  const apply = () => { setList([]); onApply(text.trim()); };
  const choose = (s: Suggestion) => {
    const el = input.current!;
    const next = applySuggestion(text, el.selectionStart ?? text.length, s.label);
    setText(next.text);
    setList([]);
    requestAnimationFrame(() => el.setSelectionRange(next.caret, next.caret));
  };

  return (
    <div className="tv-filter">
      <Filter size={14} className="tv-filter-icon" />
      <input ref={input} className="input" data-testid="filter-box" placeholder={t('tv_filterPlaceholder')} value={text} spellCheck={false}
        onChange={(e) => { setText(e.target.value); lookUp(e.target.value, e.target.selectionStart ?? e.target.value.length); }}
        onBlur={() => setList([])}
        onKeyDown={(e) => {
          if (list.length > 0 && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) { e.preventDefault(); setAt((i) => moveChoice(i, e.key === 'ArrowDown' ? 1 : -1, list.length)); return; }
          if (e.key === 'Escape' && list.length > 0) { e.preventDefault(); e.stopPropagation(); setList([]); return; }
          if (e.key === 'Enter') {
            e.preventDefault();
            if (list.length > 0 && at >= 0 && at < list.length) choose(list[at]); else apply();
          }
        }} />
      {text !== applied && <button className="btn primary tv-filter-apply" onClick={apply}>{t('tv_apply')}</button>}
      {(text !== '' || applied !== '') && (
        <IconButton label={t('tv_clear')} onClick={() => { setText(''); onApply(''); }}><X size={14} /></IconButton>
      )}
      {list.length > 0 && (
        <div className="menu tv-suggest" role="listbox">
          {list.map((s, i) => (
            <div key={`${s.detail}:${s.label}`} role="option" aria-selected={i === at} className={`menu-item${i === at ? ' on' : ''}`}
              onMouseDown={(e) => { e.preventDefault(); choose(s); }}>
              <span>{s.label}</span><span className="tv-suggest-detail">{s.detail}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
});
