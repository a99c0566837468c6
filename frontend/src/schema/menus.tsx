// The schema tree's menus: the database menu (backup, a new database, the switch to another) and
// the selected schema's menu (new table, the schema's own changes, the tools that open on it).
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, Database, LoaderCircle, Menu as MenuIcon } from 'lucide-react';
import { createContext, memo, useContext, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Databases } from '../catalogue/catalogue';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { IconButton } from '../ui/IconButton';
import { MenuItem } from '../ui/MenuItem';
import { useWindow, type WindowStore } from '../window/store';
import type * as M from './model';

export const DatabaseMenu = memo(function DatabaseMenu({ store, readOnly, canSwitch, onNew, onSwitch }: {
  store: WindowStore; readOnly: boolean; canSwitch: boolean; onNew: () => void; onSwitch: (name: string) => void;
}) {
  const { t } = useTranslation();
  const [dbs, setDbs] = useState<{ status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; dbs: Databases }>({ status: 'loading' });
  const load = () => {
    setDbs({ status: 'loading' });
    store.catalogue.databases().then((d) => setDbs({ status: 'ready', dbs: d }), (e) => setDbs({ status: 'failed', error: errorText(e) }));
  };
  const editable = canSwitch && !readOnly;
  // The database the window is on, named on the button once each connect has succeeded; a menu
  // that cannot switch names none, and its window's connects draw nothing of it.
  const connected = useWindow((s) => (canSwitch ? s.connection.connected : null));
  const [current, setCurrent] = useState('');
  useEffect(() => {
    if (connected === null || !canSwitch) return;
    let live = true;
    // Only the button's name: unread, it says "Database", and opening the menu reads the list
    // again and tells its failure there.
    store.catalogue.databases().then((d) => { if (live) setCurrent(d.current); }, () => {});
    return () => { live = false; };
  }, [connected, canSwitch, store]);
  return (
    <Menu.Root onOpenChange={(o) => { if (o && editable) load(); }}>
      <Menu.Trigger asChild>
        <button className="btn ghost tree-db-button" data-testid="tree-database" title={current ? `${t('tree_database')}: ${current}` : t('tree_database')}>
          <Database size={14} /><span className="tree-db-name">{current || t('tree_database')}</span><ChevronDown size={12} />
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu tree-db-menu" align="start" sideOffset={4}>
          <MenuItem onSelect={() => { void store.run('show_backup_window', { connection: store.connection }).catch((e) => showMessage(t('tree_error'), errorText(e))); }}>
            {t('tree_backupDatabase')}
          </MenuItem>
          {editable && (
            <>
              <MenuItem onSelect={onNew}>{t('tree_newDatabase')}</MenuItem>
              <Menu.Separator className="menu-sep" />
              <Menu.Label className="menu-label">{t('tree_database')}</Menu.Label>
              {dbs.status === 'loading' && <div className="tree-note"><LoaderCircle size={14} className="spin" /></div>}
              {dbs.status === 'failed' && <div className="tree-note tree-failed"><pre>{dbs.error}</pre></div>}
              {dbs.status === 'ready' && dbs.dbs.items.map((name) => (
                <MenuItem key={name} className="tree-db-item" onSelect={() => { if (name !== dbs.dbs.current) onSwitch(name); }}>
                  <span className={`tree-dot${name === dbs.dbs.current ? ' current' : ''}`} />{name}
                </MenuItem>
              ))}
            </>
          )}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
});

// The schema the tree shows, which its menu's items act on. They read it where they are drawn,
// only while the menu is open: a new schema (the tree's first tables) draws no closed menu again.
export const ShownSchema = createContext('');

type SchemaMenuProps = {
  store: WindowStore; readOnly: boolean; offers: ReturnType<typeof M.offers>;
  onNew: () => void; onRename: () => void; onDrop: () => void;
};

// Drawn again only when what it offers changes (the window's read-only state, its kind), not with
// each draw of the tree nor with the schema it shows.
export const SchemaMenu = memo(function SchemaMenu(props: SchemaMenuProps) {
  const { t } = useTranslation();
  return (
    <Menu.Root>
      <Menu.Trigger asChild><IconButton label={t('tree_menu')}><MenuIcon size={14} /></IconButton></Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" align="end" sideOffset={4}>
          <SchemaMenuItems {...props} />
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
});

function SchemaMenuItems({ store, readOnly, offers, onNew, onRename, onDrop }: SchemaMenuProps) {
  const { t } = useTranslation();
  const schema = useContext(ShownSchema);
  return (
    <>
      <MenuItem onSelect={() => store.openTab({ kind: 'newTable', schema })}>{t('tree_newTable')}</MenuItem>
      {offers.createSchema && (
        <>
          <MenuItem disabled={readOnly} onSelect={() => onNew()}>{t('tree_newSchema')}</MenuItem>
          {offers.renameSchema && <MenuItem disabled={readOnly || !schema} onSelect={() => onRename()}>{t('tree_renameSchema')}</MenuItem>}
          <MenuItem danger disabled={readOnly || !schema} onSelect={() => onDrop()}>{t('tree_dropSchema')}</MenuItem>
        </>
      )}
      <Menu.Separator className="menu-sep" />
      <MenuItem onSelect={() => store.openTab({ kind: 'dashboard' })}>{t('tree_dashboard')}</MenuItem>
      <MenuItem onSelect={() => store.openTab({ kind: 'schemaManager', schema })}>{t('tree_schemaManager')}</MenuItem>
      {offers.functions && <MenuItem onSelect={() => store.openTab({ kind: 'functionManager', schema })}>{t('tree_functionManager')}</MenuItem>}
      {offers.triggers && <MenuItem onSelect={() => store.openTab({ kind: 'triggerManager', schema })}>{t('tree_triggerManager')}</MenuItem>}
      {offers.extensions && <MenuItem onSelect={() => store.openTab({ kind: 'extensionManager' })}>{t('tree_extensionManager')}</MenuItem>}
    </>
  );
}
