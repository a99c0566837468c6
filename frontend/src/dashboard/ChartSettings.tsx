// The settings beside a widget's preview: a composed chart's layout, axes and series, or a pie
// chart's columns and colours.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { Plus, Shuffle, Trash2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import {
  barSizes, curveTypes, defaultBarSize, otherStartColor, randomSeriesColor, sliceColor,
  type ComposedChartConfig, type CurveType, type PieChartConfig,
} from './model';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';

function Switch({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="dash-switch">
      <input type="checkbox" role="switch" checked={on} onChange={(e) => onChange(e.target.checked)} />{label}
    </label>
  );
}

function AddMenu({ label, columns, onAdd }: { label: string; columns: string[]; onAdd: (column: string) => void }) {
  return (
    <Menu.Root>
      <Menu.Trigger asChild><IconButton label={label} disabled={columns.length === 0}><Plus size={14} /></IconButton></Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" align="end" sideOffset={4} style={{ zIndex: 80 }}>
          {columns.map((c) => <MenuItem key={c} onSelect={() => onAdd(c)}>{c}</MenuItem>)}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function ComposedSettings({ config, columns, onChange }: { config: ComposedChartConfig; columns: string[]; onChange: (c: ComposedChartConfig) => void }) {
  const { t } = useTranslation();
  const set = (p: Partial<ComposedChartConfig>) => onChange({ ...config, ...p });
  const curve = (value: CurveType, change: (v: CurveType) => void, label: string) => (
    <select className="select" aria-label={label} value={value} onChange={(e) => change(e.target.value as CurveType)}>
      {curveTypes.map((c) => <option key={c} value={c}>{c}</option>)}
    </select>
  );
  const colour = (value: string, change: (v: string) => void, label: string) => (
    <input type="color" className="dash-colour" aria-label={label} value={value.length === 7 ? value.toLowerCase() : '#000000'} onChange={(e) => change(e.target.value.toUpperCase())} />
  );
  return (
    <>
      <div className="field"><label>{t('dash_layout')}</label>
        <div className="segmented" role="group" aria-label={t('dash_layout')}>
          {(['horizontal', 'vertical'] as const).map((l) => (
            <button key={l} type="button" aria-pressed={config.layout === l} onClick={() => set({ layout: l })}>{t(`dash_${l}`)}</button>
          ))}
        </div>
        <div className="row" style={{ alignItems: 'center' }}>
          <Switch label={t('dash_xLabel')} on={!config.axis.x.hidden} onChange={(on) => set({ axis: { ...config.axis, x: { hidden: !on } } })} />
          <Switch label={t('dash_yLabel')} on={!config.axis.y.hidden} onChange={(on) => set({ axis: { ...config.axis, y: { hidden: !on } } })} />
        </div>
      </div>
      <div className="field"><label htmlFor="dash-category">{t('dash_category')}</label>
        <select id="dash-category" className="select" value={config.categoryDataKey} onChange={(e) => set({ categoryDataKey: e.target.value })}>
          <option value="">{t('dash_auto')}</option>
          {columns.map((c) => <option key={c} value={c}>{c}</option>)}
        </select></div>
      <SeriesList title={t('dash_bars')} columns={columns} onAdd={(dataKey) => set({ bars: [...config.bars, { dataKey, barSize: defaultBarSize, fill: randomSeriesColor() }] })}>
        {config.bars.map((b, i) => {
          const edit = (p: Partial<typeof b>) => set({ bars: config.bars.map((x, k) => (k === i ? { ...x, ...p } : x)) });
          return (
            <SeriesRow key={i} name={b.dataKey} onRemove={() => set({ bars: config.bars.filter((_, k) => k !== i) })}>
              {colour(b.fill, (fill) => edit({ fill }), `${b.dataKey} ${t('dash_color')}`)}
              <select className="select" aria-label={`${b.dataKey} width`} value={b.barSize} onChange={(e) => edit({ barSize: Number(e.target.value) })}>
                {barSizes.map((s) => <option key={s} value={s}>{s}</option>)}
                {!barSizes.includes(b.barSize) && <option value={b.barSize}>{b.barSize}</option>}
              </select>
            </SeriesRow>
          );
        })}
      </SeriesList>
      <SeriesList title={t('dash_lines')} columns={columns} onAdd={(dataKey) => set({ lines: [...config.lines, { dataKey, stroke: randomSeriesColor(), type: 'linear' }] })}>
        {config.lines.map((l, i) => {
          const edit = (p: Partial<typeof l>) => set({ lines: config.lines.map((x, k) => (k === i ? { ...x, ...p } : x)) });
          return (
            <SeriesRow key={i} name={l.dataKey} onRemove={() => set({ lines: config.lines.filter((_, k) => k !== i) })}>
              {colour(l.stroke, (stroke) => edit({ stroke }), `${l.dataKey} ${t('dash_color')}`)}
              {curve(l.type, (type) => edit({ type }), `${l.dataKey} curve`)}
            </SeriesRow>
          );
        })}
      </SeriesList>
      <SeriesList title={t('dash_areas')} columns={columns} onAdd={(dataKey) => set({ areas: [...config.areas, { dataKey, fill: randomSeriesColor(), type: 'linear' }] })}>
        {config.areas.map((a, i) => {
          const edit = (p: Partial<typeof a>) => set({ areas: config.areas.map((x, k) => (k === i ? { ...x, ...p } : x)) });
          return (
            <SeriesRow key={i} name={a.dataKey} onRemove={() => set({ areas: config.areas.filter((_, k) => k !== i) })}>
              {colour(a.fill, (fill) => edit({ fill }), `${a.dataKey} ${t('dash_color')}`)}
              {curve(a.type, (type) => edit({ type }), `${a.dataKey} curve`)}
            </SeriesRow>
          );
        })}
      </SeriesList>
    </>
  );
}

function SeriesList({ title, columns, onAdd, children }: { title: string; columns: string[]; onAdd: (c: string) => void; children: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="field dash-series" aria-label={title} role="group">
      <div className="dash-series-head"><label>{title}</label><AddMenu label={`${t('dash_add')} ${title}`} columns={columns} onAdd={onAdd} /></div>
      {children}
    </div>
  );
}

function SeriesRow({ name, onRemove, children }: { name: string; onRemove: () => void; children: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="dash-series-row">
      <span className="dash-series-name" title={name}>{name}</span>
      {children}
      <IconButton label={`${t('dash_delete')} ${name}`} onClick={onRemove}><Trash2 size={14} /></IconButton>
    </div>
  );
}

export function PieSettings({ config, columns, onChange }: { config: PieChartConfig; columns: string[]; onChange: (c: PieChartConfig) => void }) {
  const { t } = useTranslation();
  const select = (id: string, label: string, value: string, change: (v: string) => void) => (
    <div className="field"><label htmlFor={id}>{label}</label>
      <select id={id} className="select" value={value} onChange={(e) => change(e.target.value)}>
        {columns.map((c) => <option key={c} value={c}>{c}</option>)}
      </select></div>
  );
  return (
    <>
      {select('dash-pie-name', t('dash_label'), config.nameKey, (nameKey) => onChange({ ...config, nameKey }))}
      {select('dash-pie-value', t('dash_value'), config.dataKey, (dataKey) => onChange({ ...config, dataKey }))}
      <div className="field"><label>{t('dash_color')}</label>
        <div className="row" style={{ alignItems: 'center' }}>
          <span className="dash-swatches">{[0, 1, 2, 3].map((i) => <i key={i} style={{ background: sliceColor(config.startColorIndex, i) }} />)}</span>
          <IconButton label={t('dash_otherColor')}
            onClick={() => onChange({ ...config, startColorIndex: otherStartColor(config.startColorIndex) })}><Shuffle size={14} /></IconButton>
        </div></div>
    </>
  );
}
