// The context menu of a table in the schema tree, and what its items do: a new query on the
// table, its name copied, and (for tables) rename, edit, move, duplicate and delete.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { useTranslation } from 'react-i18next';
import type { TableItem, Tables } from '../catalogue/catalogue';
import { useWindow, useWindowStore } from '../window/store';
import type { DeleteWay } from '../dialect/kinds';
import * as commands from '../editor/commands';
import { writeClipboard } from '../runtime/shell';
import { channelOf } from '../tableview/channel';
import { askChoice, askStatement } from './dialogs';
import * as M from './model';
import { ContextMenuItem } from '../ui/MenuItem';
import { SubMenu } from '../ui/SubMenu';

export function TableMenu({ menuFor, schema, schemas, readOnly, offers, reload, renamed, fail }: {
  menuFor: TableItem; schema: string; schemas: readonly string[]; readOnly: boolean; offers: ReturnType<typeof M.offers>;
  reload: () => Promise<void>;
  renamed: (change: (tables: Tables) => Tables) => void; // the list with a table renamed in place
  fail: (e: unknown) => Promise<void>;
}) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connection = useWindow((s) => s.connection.connection);
  const tabs = () => store.getState().tabs.tabs;
  const entryOf = (table: string) => ({ schema, table });

  const newQuery = async (item: TableItem) => {
    if (!connection) return;
    try {
      const qid = await commands.createQuery(connection.cid, item.name, store.dialect.defaultQuerySql(entryOf(item.name)));
      store.openTab({ kind: 'query', qid, name: item.name });
    } catch (e) { await fail(e); }
  };

  const rename = async (item: TableItem) => {
    const e = entryOf(item.name);
    const name = await askStatement({ title: t('tree_rename'), name: item.name, submit: t('tree_rename'), build: (n) => store.dialect.renameTableSql(e, n), run: (sql) => store.dialect.execute(sql) });
    if (name === null || name === item.name) return;
    renamed((tables) => M.renameTable(tables, schema, item.name, name));
    for (const tab of M.tabsOfTable(tabs(), schema, item.name)) store.replaceTab(tab, M.renamedTab(tab, name));
    store.catalogue.invalidate();
  };

  const moveTo = async (item: TableItem, to: string) => {
    try {
      await store.dialect.execute(store.dialect.moveTableSql(schema, item.name, to));
      await reload();
    } catch (e) { await fail(e); }
  };

  const duplicate = async (item: TableItem) => {
    const e = entryOf(item.name);
    const name = await askStatement({
      title: t('tree_duplicateTitle', { table: item.name }), name: `${item.name}_copy`, submit: t('tree_duplicate'),
      extra: { label: t('tree_data'), on: t('tree_include'), off: t('tree_notIncluded'), initial: true },
      build: (n, rows) => store.dialect.duplicateTableSql(e, n, rows), run: (sql) => store.dialect.execute(sql),
    });
    if (name !== null) await reload();
  };

  const remove = async (item: TableItem, way: DeleteWay) => {
    const e = entryOf(item.name);
    const cascade = (way === 'Drop' && store.dialect.can('dropTableCascade')) || (way === 'Truncate' && store.dialect.can('truncateCascade'));
    const label = t(`tree_${way}`);
    const buttons: { label: string; value: string; danger: boolean }[] = [{ label, value: 'plain', danger: true }];
    if (cascade) buttons.unshift({ label: t('tree_cascade', { way: label }), value: 'cascade', danger: true });
    const choice = await askChoice({ title: t('tree_wayTitle', { way: label }), text: t('tree_wayConfirm', { way: label.toLowerCase(), table: item.name }), buttons });
    if (choice === null) return;
    try {
      await store.dialect.execute(store.dialect.deleteTableSql(e, way, choice === 'cascade'));
      if (way === 'Drop') {
        store.closeTabs(M.tabsOfTable(tabs(), schema, item.name));
        await reload();
      } else {
        channelOf(store).send(e, { type: 'Refresh' });
      }
    } catch (err) { await fail(err); }
  };

  return (
    <ContextMenu.Content className="menu">
      <ContextMenuItem onSelect={() => void newQuery(menuFor)}>{t('tree_newQuery')}</ContextMenuItem>
      <ContextMenuItem onSelect={() => { writeClipboard(menuFor.name).catch(fail); }}>{t('tree_copyName')}</ContextMenuItem>
      {menuFor.type === 'table' && (
        <>
          <ContextMenu.Separator className="menu-sep" />
          <ContextMenuItem disabled={readOnly} onSelect={() => void rename(menuFor)}>{t('tree_rename')}</ContextMenuItem>
          <ContextMenuItem onSelect={() => store.openTab({ kind: 'edit', schema, table: menuFor.name })}>{t('tree_editTable')}</ContextMenuItem>
          {offers.moveTable && (
            <SubMenu label={t('tree_moveTo')} disabled={readOnly || schemas.length < 2}>
              {schemas.filter((s) => s !== schema).map((s) => (
                <ContextMenuItem key={s} onSelect={() => void moveTo(menuFor, s)}>{s}</ContextMenuItem>
              ))}
            </SubMenu>
          )}
        </>
      )}
      {offers.duplicateTable && <ContextMenuItem disabled={readOnly} onSelect={() => void duplicate(menuFor)}>{t('tree_duplicate')}</ContextMenuItem>}
      {menuFor.type === 'table' && (
        <SubMenu label={t('tree_delete')} disabled={readOnly} danger>
          {store.dialect.deleteTableWays().map((way) => (
            <ContextMenuItem danger key={way} onSelect={() => void remove(menuFor, way)}>{way}</ContextMenuItem>
          ))}
        </SubMenu>
      )}
    </ContextMenu.Content>
  );
}
