// The tab bar of a database window: a tab is chosen by a press, moved by dragging, and closed
// (asking about its unsaved work) by its button, a middle click or its menu.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as ContextMenu from '@radix-ui/react-context-menu';
import { X } from 'lucide-react';
import { useWindow, useWindowStore } from '../window/store';
import { tabKey, tabLabel, tabTitle } from '../window/tabs';
import { kindOf } from '../window/tabKinds';
import { ContextMenuItem } from '../ui/MenuItem';
import { visibleText } from '../ui/visibleText';
import { closeAsking, startDragging } from './frame';

export function TabBar() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const tabs = useWindow((s) => s.tabs);
  const [dragging, setDragging] = useState<number | null>(null);
  const activeRef = useRef<HTMLDivElement>(null);
  useEffect(() => { activeRef.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }); }, [tabs.active]);

  return (
    <div className="db-tabbar" role="tablist" onPointerDown={startDragging}>
      {tabs.tabs.map((tab, i) => {
        const key = tabKey(tab);
        const active = key === tabs.active;
        const Icon = kindOf(tab).icon;
        const tip = i < 9 ? `${visibleText(tabTitle(tab, t))} (Ctrl+${i + 1})` : visibleText(tabTitle(tab, t));
        return (
          <ContextMenu.Root key={key} onOpenChange={(open) => { if (open) store.openTab(tab); }}>
            <ContextMenu.Trigger asChild>
              <div ref={active ? activeRef : undefined} role="tab" aria-selected={active} title={tip}
                className={`db-tab${active ? ' active' : ''}${dragging === i ? ' dragging' : ''}`}
                draggable onDragStart={(e) => { setDragging(i); e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', key); }}
                onDragOver={(e) => { if (dragging !== null) e.preventDefault(); }}
                onDrop={(e) => { e.preventDefault(); if (dragging !== null) store.moveTab(dragging, i); setDragging(null); }}
                onDragEnd={() => setDragging(null)}
                onMouseDown={(e) => { if (e.button === 0) store.openTab(tab); }}
                onAuxClick={(e) => { if (e.button === 1) { e.preventDefault(); void closeAsking(store, [tab], t); } }}>
                <Icon size={14} className="db-tab-icon" />
                <span className="db-tab-label">{visibleText(tabLabel(tab, t))}</span>
                <button className="db-tab-close" aria-label={`${t('db_close')} (Ctrl+W)`} title={`${t('db_close')} (Ctrl+W)`}
                  onMouseDown={(e) => e.stopPropagation()} onClick={() => void closeAsking(store, [tab], t)}><X size={12} /></button>
              </div>
            </ContextMenu.Trigger>
            <ContextMenu.Portal>
              <ContextMenu.Content className="menu">
                <ContextMenuItem onSelect={() => void closeAsking(store, [tab], t)}>{t('db_close')}</ContextMenuItem>
                <ContextMenuItem onSelect={() => void closeAsking(store, tabs.tabs, t, () => store.closeAllTabs())}>{t('db_closeAll')}</ContextMenuItem>
                <ContextMenuItem disabled={tabs.tabs.length === 1}
                  onSelect={() => void closeAsking(store, tabs.tabs.filter((x) => tabKey(x) !== key), t, () => store.closeOtherTabs(tab))}>{t('db_closeOthers')}</ContextMenuItem>
              </ContextMenu.Content>
            </ContextMenu.Portal>
          </ContextMenu.Root>
        );
      })}
    </div>
  );
}
