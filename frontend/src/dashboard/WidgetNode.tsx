// One widget on the canvas: its header (the drag handle, with the refresh button and the menu)
// and its body, which runs the widget's query and draws the result. While the widget is being
// resized its drawing keeps the size it had and is scaled, so that every frame of the resize
// stays cheap however many rows the chart draws; it is drawn anew when the resize ends.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { NodeResizer, type Node, type NodeProps } from '@xyflow/react';
import { Ellipsis, LoaderCircle, RefreshCw } from 'lucide-react';
import { memo, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { WidgetView, type ChartSize } from './charts';
import { useDashboard } from './context';
import { headerHeight, minWidgetSize, type Widget } from './model';
import { useWidgetRun } from './run';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';

export type WidgetNodeType = Node<{ widget: Widget }, 'widget'>;

export const WidgetNode = memo(function WidgetNode({ data, width, height, selected }: NodeProps<WidgetNodeType>) {
  const { t } = useTranslation();
  const d = useDashboard();
  const w = data.widget;
  // The same size object while the size stays: a drag re-renders the node every frame, and
  // the drawing must not be redone for it.
  const bodyWidth = width ?? w.width, bodyHeight = Math.max(0, (height ?? w.height) - headerHeight);
  const size: ChartSize = useMemo(() => ({ width: bodyWidth, height: bodyHeight }), [bodyWidth, bodyHeight]);
  const [frozen, setFrozen] = useState<ChartSize | null>(null);
  const broken = typeof w.broken === 'string';
  // A broken widget's config is a stand-in: nothing of it runs.
  const { state, refresh } = useWidgetRun(w.wid, w.config.source, w.config.interval, d.connected && !broken);
  const drawn = frozen ?? size;
  let body: React.ReactNode;
  if (broken) body = <div className="dash-broken"><p>{t('dash_brokenText')}</p><pre className="dash-error" role="alert">{w.broken}</pre></div>;
  else if (state.error !== undefined) body = <pre className="dash-error" role="alert">{state.error}</pre>;
  else if (state.result) body = <WidgetView wid={w.wid} options={w.config.options} result={state.result} kind={d.kind} size={drawn} />;
  else body = <div className="dash-loading"><LoaderCircle size={20} className="spin" /></div>;
  const scale = frozen ? `scale(${size.width / Math.max(1, frozen.width)}, ${size.height / Math.max(1, frozen.height)})` : undefined;
  return (
    <>
      <NodeResizer minWidth={minWidgetSize} minHeight={minWidgetSize} isVisible={selected} color="var(--accent)"
        onResizeStart={() => setFrozen(size)}
        onResizeEnd={(_, p) => { setFrozen(null); d.resized(w.wid, p); }} />
      <div className="dash-widget" data-wid={w.wid} data-kind={w.config.options.type} data-broken={broken ? 'true' : undefined}>
        <header className="dash-widget-header">
          <span className="dash-widget-name" title={broken ? t('dash_broken') : w.config.name}>{broken ? t('dash_broken') : w.config.name}</span>
          <IconButton label={t('dash_refresh')} className="nodrag" disabled={broken || state.running || !d.connected}
            onClick={refresh}>{state.running ? <LoaderCircle size={14} className="spin" /> : <RefreshCw size={14} />}</IconButton>
          <Menu.Root>
            <Menu.Trigger asChild>
              <IconButton label={t('dash_menu')} className="nodrag"><Ellipsis size={14} /></IconButton>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content className="menu" align="end" sideOffset={4}>
                {/* Each of these would store the stand-in config of a broken widget over its own. */}
                {!broken && <>
                  <MenuItem onSelect={() => d.rename(w)}>{t('dash_rename')}</MenuItem>
                  <MenuItem onSelect={() => d.edit(w)}>{t('dash_edit')}</MenuItem>
                  <MenuItem onSelect={() => d.duplicate(w)}>{t('dash_duplicate')}</MenuItem>
                  <Menu.Separator className="menu-sep" />
                </>}
                <MenuItem danger onSelect={() => d.remove(w)}>{t('dash_delete')}</MenuItem>
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        </header>
        <div className={`dash-widget-body${w.config.options.type === 'table' ? ' nowheel nodrag' : ''}`} style={{ height: size.height }}>
          <div className={`dash-drawing${frozen ? ' frozen' : ''}`} style={{ width: drawn.width, height: drawn.height, transform: scale }}>{body}</div>
        </div>
      </div>
    </>
  );
});
