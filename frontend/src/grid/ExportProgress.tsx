// How far an export written in pieces has got: a bar, the rows written of all and its Cancel.
// The result grid's Export popover and the chat's result cards show the same.
import { useTranslation } from 'react-i18next';
import './locales';

export interface ExportProgressState { done: number; total: number }

export function ExportProgress({ progress, onCancel }: { progress: ExportProgressState; onCancel: () => void }) {
  const { t, i18n } = useTranslation();
  const count = (n: number) => n.toLocaleString(i18n.language);
  return (
    <div className="export-progress">
      <progress max={Math.max(progress.total, 1)} value={progress.done} />
      <span role="status">{t('q_exportProgress', { done: count(progress.done), total: count(progress.total) })}</span>
      <button className="btn" onClick={onCancel}>{t('q_cancel')}</button>
    </div>
  );
}
