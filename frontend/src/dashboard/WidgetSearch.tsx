// The dashboard's search field.
import { memo, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { widgetNames, type Widget } from './model';

// The search field: the widgets' names as suggestions; choosing one clears the field and
// centres the view on the first widget of that name.
export const WidgetSearch = memo(function WidgetSearch({ widgets, onPick }: { widgets: Widget[]; onPick: (w: Widget) => void }) {
  const { t, i18n } = useTranslation();
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const names = useMemo(() => widgetNames(widgets, i18n.language), [widgets, i18n.language]);
  const shown = names.filter((n) => n.toLowerCase().includes(text.trim().toLowerCase()));
  const pick = (name: string) => {
    setText('');
    setOpen(false);
    const w = widgets.find((x) => x.config.name === name);
    if (w) onPick(w);
  };
  return (
    <div className="dash-search">
      <input className="input" placeholder={t('dash_search')} aria-label={t('dash_search')} value={text}
        onChange={(e) => { setText(e.target.value); setOpen(true); }} onFocus={() => setOpen(true)} onBlur={() => setTimeout(() => setOpen(false), 150)}
        onKeyDown={(e) => { if (e.key === 'Enter' && shown[0] !== undefined) pick(shown[0]); if (e.key === 'Escape') setOpen(false); }} />
      {open && shown.length > 0 && (
        <ul className="menu dash-suggestions" role="listbox">
          {shown.map((n) => <li key={n} role="option" aria-selected={false} className="menu-item" onMouseDown={(e) => { e.preventDefault(); pick(n); }}>{n}</li>)}
        </ul>
      )}
    </div>
  );
});
