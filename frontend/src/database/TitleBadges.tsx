// The title bar's badges: the connection's state (its failure, with Reconnect, in a popover) and
// the user's open transaction.
import * as Popover from '@radix-ui/react-popover';
import { CircleAlert, LoaderCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { KindIcon } from '../connections/KindIcon';
import { status as statusOf } from '../window/connection';
import { useWindow, useWindowStore } from '../window/store';
import { IconButton } from '../ui/IconButton';

// The user's open transaction, where every tab shows it: its changes are neither seen by others
// nor kept until COMMIT, and the window's session holds its locks meanwhile.
export function TransactionBadge() {
  const { t } = useTranslation();
  const open = useWindow((s) => s.transaction && statusOf(s.connection) === 'connected');
  if (!open) return null;
  return <span className="db-transaction" role="status" data-testid="transaction-open" title={t('db_transactionHint')}>{t('db_transactionOpen')}</span>;
}

// The connection's kind, as its badge shows it.
export const badgeIconSize = 18;

export function ConnectionBadge() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connection = useWindow((s) => s.connection);
  const state = statusOf(connection);
  const kind = connection.connection?.config.type;
  if (state === 'connected' && kind) return <span className="db-badge" data-state="connected"><KindIcon kind={kind} size={badgeIconSize} /></span>;
  if (state === 'connecting') return <span className="db-badge" data-state="connecting" aria-label={t('db_connecting')}><LoaderCircle size={18} className="spin" /></span>;
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <IconButton label={t('db_connectFailed')} className="db-badge" data-state="failed"><CircleAlert size={18} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu db-error" sideOffset={6} align="start">
          <p className="db-error-text">{connection.error}</p>
          <button className="btn primary" onClick={() => void store.reconnect()}>{t('db_reconnect')}</button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
