// The Trigger Manager tab: the triggers of a schema, searched by name, table, function and body.
// The function, timing, action and enabled-mode columns show where the kind reports them (the
// first trigger of the answer tells); each row has a card with the trigger's SQL.
import { FileCode } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Trigger } from '../catalogue/catalogue';
import { useWindow, useWindowStore } from '../window/store';
import { filterTriggers, triggerColumns } from './model';
import { SqlCard, Toolbar, useDelayed } from './parts';
import { ReadNote, useRead } from '../ui/read';
import { useSchemaChoice } from './schemas';
import { IconButton } from '../ui/IconButton';
import './locales';
import './managers.css';

export function TriggerManager({ schema: opened }: { schema?: string }) {
  const { t } = useTranslation();
  const store = useWindowStore();
  const connected = useWindow((s) => s.connection.connected);
  const choice = useSchemaChoice(opened);
  const [typed, setTyped] = useState('');
  const search = useDelayed(typed);
  const schema = choice.schema;
  const [state, again] = useRead<Trigger[]>(schema === null ? null : () => store.catalogue.triggers(schema), `triggers:${schema}`, connected);
  const refresh = () => { store.catalogue.invalidate(); again(); };
  const all = state.status === 'ready' ? state.value : [];
  const columns = triggerColumns(all);
  const chips = columns.timing || columns.action || columns.enabledMode;
  const list = filterTriggers(all, search);
  return (
    <div className="mg-page" data-testid="trigger-manager">
      <Toolbar choice={choice} search={typed} onSearch={setTyped} onRefresh={refresh} />
      <ReadNote state={state} onRetry={again} retry={t('mg_retry')} />
      {state.status === 'ready' && list.length === 0 && <div className="mg-note">{t('mg_noTrigger')}</div>}
      {state.status === 'ready' && list.length > 0 && (
        <div className="mg-table-wrap">
          <table className="mg-table">
            <thead>
              <tr>
                <th>{t('mg_name')}</th><th>{t('mg_tableName')}</th>
                {columns.functionName && <th>{t('mg_function')}</th>}
                {chips && <th />}
                <th className="mg-narrow" />
              </tr>
            </thead>
            <tbody>
              {list.map((tr, i) => (
                <tr key={`${tr.tableName}.${tr.name}#${i}`} data-testid="trigger-row">
                  <td className="mg-strong">{tr.name}</td>
                  <td>{tr.tableName}</td>
                  {columns.functionName && <td className="mg-code">{tr.functionName}</td>}
                  {chips && (
                    <td>
                      <span className="mg-chips">
                        {columns.timing && tr.timing && <span className="mg-chip">{tr.timing}</span>}
                        {columns.action && tr.action && tr.action.trim().split(/\s+/).map((a) => <span key={a} className="mg-chip">{a}</span>)}
                        {columns.enabledMode && tr.enabledMode && <span className="mg-chip mg-chip-mode">{tr.enabledMode}</span>}
                      </span>
                    </td>
                  )}
                  <td className="mg-narrow">
                    <SqlCard sql={tr.sql}><IconButton label={t('mg_showSql')}><FileCode size={14} /></IconButton></SqlCard>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
