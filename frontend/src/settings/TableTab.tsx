// The Table tab: number format and bytes format of the result grids, and the column transform
// rules, stored a second after the last change and checked half a second after it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Trash2 } from 'lucide-react';
import { errorText } from '../runtime/ipc';
import { bytesFormats, readBytesFormat, readFormatTableNumber, writeBytesFormat, writeFormatTableNumber, type BytesFormat } from '../runtime/settings';
import { getStorage, storageKeys, transformTypes, type TransformRule, type TransformType } from '../runtime/storage';
import { checkDelay, checkRules, debounced, newRule, storeDelay, storeRules } from '../runtime/transformRules';
import { Choice, Row, Section } from './layout';
import { IconButton } from '../ui/IconButton';

export const transformNames: Record<TransformType, string> = {
  MS_TO_UTC: 'Timestamp(ms) -> DateTime(UTC)',
  MS_TO_LOCAL: 'Timestamp(ms) -> DateTime(Local)',
  S_TO_UTC: 'Timestamp(s) -> DateTime(UTC)',
  S_TO_LOCAL: 'Timestamp(s) -> DateTime(Local)',
};

export function TableTab() {
  const { t } = useTranslation();
  const [formatNumber, setFormatNumber] = useState(readFormatTableNumber);
  const [bytes, setBytes] = useState<BytesFormat>(readBytesFormat);
  return (
    <>
      <Section title={t('set_table')}>
        <Row label={t('set_formatNumber')}>
          <Choice label={t('set_formatNumber')} value={formatNumber ? 'on' : 'off'}
            onChange={(v) => { setFormatNumber(v === 'on'); void writeFormatTableNumber(v === 'on'); }}
            options={[{ value: 'on', label: t('set_on') }, { value: 'off', label: t('set_off') }]} />
        </Row>
        <Row label={t('set_bytesAs')}>
          <Choice label={t('set_bytesAs')} value={bytes} onChange={(v) => { setBytes(v); void writeBytesFormat(v); }}
            options={bytesFormats.map((f) => ({ value: f, label: t(`set_bytes_${f}`) }))} />
        </Row>
      </Section>
      <TransformRules />
    </>
  );
}

function TransformRules() {
  const { t } = useTranslation();
  const [rules, setRules] = useState<TransformRule[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const timers = useRef({
    store: debounced<TransformRule[]>(storeDelay, (r) => {
      storeRules(r).then(() => setFailure(null), (e) => setFailure(`${t('set_saveFailed')}: ${errorText(e)}`));
    }),
    check: debounced<TransformRule[]>(checkDelay, (r) => setProblem(checkRules(r))),
  });
  useEffect(() => {
    let live = true;
    void getStorage('', storageKeys.columnTransform.key, storageKeys.columnTransform.form).then((r) => {
      if (!live) return;
      setRules(r ?? []);
      setProblem(checkRules(r ?? []));
    });
    const { store, check } = timers.current;
    return () => { live = false; store.flush(); check.cancel(); };
  }, []);
  const change = (next: TransformRule[]) => {
    setRules(next);
    timers.current.store.schedule(next);
    timers.current.check.schedule(next);
  };
  const edit = (i: number, patch: Partial<TransformRule>) => change(rules!.map((r, k) => (k === i ? { ...r, ...patch } : r)));
  if (rules === null) return null;
  return (
    <section className="set-section" aria-label={t('set_columnTransform')}>
      <h2>{t('set_columnTransform')}</h2>
      <div className="hint">{t('set_columnTransformHint')}</div>
      <div className="set-rules-box" style={{ marginTop: 'var(--space-2)' }}>
        {rules.length > 0 && (
          <table className="set-rules">
            <thead><tr><th /><th>{t('set_ruleTable')}</th><th>{t('set_ruleColumn')}</th><th>{t('set_ruleTransform')}</th><th /></tr></thead>
            <tbody>
              {rules.map((r, i) => (
                <tr key={i} data-rule={i + 1}>
                  <td>{i + 1}.</td>
                  <td><input className="input" aria-label={`${t('set_ruleTable')} ${i + 1}`} value={r.table} spellCheck={false}
                    onChange={(e) => edit(i, { table: e.target.value })} /></td>
                  <td><input className="input" aria-label={`${t('set_ruleColumn')} ${i + 1}`} value={r.column} spellCheck={false}
                    onChange={(e) => edit(i, { column: e.target.value })} /></td>
                  <td>
                    <select className="select" aria-label={`${t('set_ruleTransform')} ${i + 1}`} value={r.type}
                      onChange={(e) => edit(i, { type: e.target.value as TransformType })}>
                      {transformTypes.map((k) => <option key={k} value={k}>{transformNames[k]}</option>)}
                    </select>
                  </td>
                  <td><IconButton label={`${t('set_deleteRule')} ${i + 1}`}
                    onClick={() => change(rules.filter((_, k) => k !== i))}><Trash2 size={14} /></IconButton></td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <button className="btn" onClick={() => change([...rules, newRule()])}>{t('set_add')}</button>
        {problem && <div className="set-error" data-testid="rule-problem">{problem}</div>}
        {failure && <div className="set-error" role="alert">{failure}</div>}
      </div>
    </section>
  );
}
