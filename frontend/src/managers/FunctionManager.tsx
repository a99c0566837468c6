// The Function Manager tab: the functions of a schema, searched by name, arguments, return type
// and body, each with a card showing its body.
import { FileCode } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { FunctionItem } from '../catalogue/catalogue';
import { useWindow, useWindowStore } from '../window/store';
import { filterFunctions } from './model';
import { SqlCard, Toolbar, useDelayed } from './parts';
import { ReadNote, useRead } from '../ui/read';
import { useSchemaChoice } from './schemas';
import { IconButton } from '../ui/IconButton';
import './locales';
import './managers.css';

export function FunctionManager({ schema: opened }: { schema?: string }) {
  const { t } = useTranslation();
  const store = useWindowStore();
  const connected = useWindow((s) => s.connection.connected);
  const choice = useSchemaChoice(opened);
  const [typed, setTyped] = useState('');
  const search = useDelayed(typed);
  const schema = choice.schema;
  const [state, again] = useRead<FunctionItem[]>(schema === null ? null : () => store.catalogue.functions(schema), `functions:${schema}`, connected);
  const refresh = () => { store.catalogue.invalidate(); again(); };
  const list = state.status === 'ready' ? filterFunctions(state.value, search) : [];
  return (
    <div className="mg-page" data-testid="function-manager">
      <Toolbar choice={choice} search={typed} onSearch={setTyped} onRefresh={refresh} />
      <ReadNote state={state} onRetry={again} retry={t('mg_retry')} />
      {state.status === 'ready' && list.length === 0 && <div className="mg-note">{t('mg_noFunction')}</div>}
      {state.status === 'ready' && list.length > 0 && (
        <div className="mg-table-wrap">
          <table className="mg-table">
            <thead><tr><th>{t('mg_name')}</th><th>{t('mg_arguments')}</th><th>{t('mg_returnType')}</th><th className="mg-narrow" /></tr></thead>
            <tbody>
              {list.map((f, i) => (
                <tr key={`${f.name}(${f.args})#${i}`} data-testid="function-row">
                  <td className="mg-strong">{f.name}</td>
                  <td className="mg-code">{f.args}</td>
                  <td className="mg-code">{f.returnType}</td>
                  <td className="mg-narrow">
                    <SqlCard sql={f.sql}><IconButton label={t('mg_showSql')}><FileCode size={14} /></IconButton></SqlCard>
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
