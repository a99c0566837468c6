// The Extension Manager tab: every extension the server offers, as cards with the installed
// version (highlighted) or the default one, the schema it lives in and its comment. On a
// connection that is not read-only each card has a menu: install into the default schema or a
// chosen one, or, when installed, disable (drop) it. A failed statement shows why and the list
// is read again, so the cards never claim what the server does not hold.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { EllipsisVertical, Puzzle } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Extension, Schemas } from '../catalogue/catalogue';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { useWindow, useWindowStore } from '../window/store';
import { filterExtensions, installed, removed } from './model';
import { Toolbar, useDelayed } from './parts';
import { ReadNote, useRead } from '../ui/read';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import './locales';
import './managers.css';

export function ExtensionManager() {
  const { t } = useTranslation();
  const store = useWindowStore();
  const connected = useWindow((s) => s.connection.connected);
  const readOnly = useWindow((s) => s.connection.connection?.config.options.readonly === true);
  const [typed, setTyped] = useState('');
  const search = useDelayed(typed);
  const [state, again, update] = useRead<Extension[]>(() => store.catalogue.extensions(), 'extensions', connected);
  const [schemas, setSchemas] = useState<Schemas | null>(null);
  const refresh = () => { store.catalogue.invalidate(); again(); };
  const list = state.status === 'ready' ? filterExtensions(state.value, search) : [];

  const loadSchemas = () => {
    if (schemas !== null) return;
    store.catalogue.schemas().then(setSchemas, () => setSchemas({ currentSchema: '', schemas: [] }));
  };

  // Runs a statement; on success the card changes at once, on failure the list is read again.
  const change = async (sql: string, after: (list: Extension[]) => Extension[]) => {
    try {
      await store.dialect.execute(sql);
      update(after);
    } catch (e) {
      refresh();
      await showMessage(t('mg_error'), errorText(e));
    }
  };
  const install = (x: Extension, schema: string | null) =>
    // The default schema is the connection's current one.
    void change(store.dialect.installExtensionSql(x.name, schema), (l) => installed(l, x.name, schema ?? (schemas?.currentSchema || null)));
  const disable = (x: Extension) => void change(store.dialect.removeExtensionSql(x.name), (l) => removed(l, x.name));

  return (
    <div className="mg-page" data-testid="extension-manager">
      <Toolbar search={typed} onSearch={setTyped} onRefresh={refresh} />
      <ReadNote state={state} onRetry={again} retry={t('mg_retry')} />
      {state.status === 'ready' && list.length === 0 && <div className="mg-note">{t('mg_noExtension')}</div>}
      {state.status === 'ready' && list.length > 0 && (
        <div className="mg-cards">
          {list.map((x) => {
            const on = x.installedVersion !== null;
            return (
              <div key={x.name} className={`mg-card${on ? ' installed' : ''}`} data-testid="extension-card" data-installed={on}>
                <div className="mg-card-head">
                  <Puzzle size={16} className="mg-card-icon" />
                  <span className="mg-card-name">{x.name}</span>
                  <span className={`mg-version${on ? ' on' : ''}`}>v{on ? x.installedVersion : x.defaultVersion}</span>
                  {!readOnly && (
                    <Menu.Root onOpenChange={(o) => { if (o && !on) loadSchemas(); }}>
                      <Menu.Trigger asChild>
                        <IconButton label={t('mg_menu')} className="mg-card-menu"><EllipsisVertical size={14} /></IconButton>
                      </Menu.Trigger>
                      <Menu.Portal>
                        <Menu.Content className="menu" align="end" sideOffset={4}>
                          {on ? (
                            <MenuItem danger onSelect={() => disable(x)}>{t('mg_disable')}</MenuItem>
                          ) : (
                            <>
                              <Menu.Label className="menu-label">{t('mg_installAt')}</Menu.Label>
                              <MenuItem onSelect={() => install(x, null)}>{t('mg_defaultSchema')}</MenuItem>
                              {(schemas?.schemas ?? []).map((s) => <MenuItem key={s} onSelect={() => install(x, s)}>{s}</MenuItem>)}
                            </>
                          )}
                        </Menu.Content>
                      </Menu.Portal>
                    </Menu.Root>
                  )}
                </div>
                {x.schema && <div className="mg-card-schema">{x.schema}</div>}
                <div className="mg-card-comment" title={x.comment}>{x.comment}</div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
