// The About section's update: checked when the page opens, installed on the user's word, and the
// restart it then needs.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LoaderCircle } from 'lucide-react';
import { CommandNotFound, errorText } from '../runtime/ipc';
import { i18n } from '../runtime/i18n';
import { confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';

type UpdateState =
  | { kind: 'checking' }
  | { kind: 'upToDate' }
  | { kind: 'notSetUp' }
  | { kind: 'checkFailed'; message: string }
  | { kind: 'available'; version: string; installing: boolean; message?: string }
  | { kind: 'restart' };

export function UpdateControl() {
  const { t } = useTranslation();
  const [state, setState] = useState<UpdateState>({ kind: 'checking' });
  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const update = await commands.checkUpdate();
      const found = update !== null && update !== undefined;
      // Recorded only for the connection list's "install update" footer; this page shows the
      // answer itself, so a failed record leaves no more than that footer out of date.
      await commands.setUpdateAvailable(found).catch(() => {});
      setState(found ? { kind: 'available', version: String(update.version ?? ''), installing: false } : { kind: 'upToDate' });
    } catch (e) {
      if (e instanceof CommandNotFound) {
        // A build without an update server has no updater: nothing newer to offer, and nothing
        // failed. Said plainly, not as an error.
        await commands.setUpdateAvailable(false).catch(() => {}); // as above
        setState({ kind: 'notSetUp' });
      } else {
        setState({ kind: 'checkFailed', message: errorText(e) });
      }
    }
  };
  useEffect(() => {
    void commands.getWaitRestart().then((wait) => (wait ? setState({ kind: 'restart' }) : check()), () => check());
  }, []);
  const install = async (version: string) => {
    setState({ kind: 'available', version, installing: true });
    try {
      await commands.downloadAndInstall();
    } catch (e) {
      setState({ kind: 'available', version, installing: false, message: errorText(e) });
      return;
    }
    // Recorded so that a settings window opened later offers the restart too; this one offers it
    // now either way.
    await commands.setWaitRestart().catch(() => {});
    setState({ kind: 'restart' });
    if (await confirm(t('set_newVersion', { version }), t('set_restartNow'), t('set_restart'))) await restart();
  };
  switch (state.kind) {
    case 'checking':
      return <span className="hint"><LoaderCircle size={14} className="spin" /> {t('set_checking')}</span>;
    case 'upToDate':
      return <span className="hint">{t('set_upToDate')}</span>;
    case 'notSetUp':
      return <span className="hint">{t('set_noUpdater')}</span>;
    case 'checkFailed':
      return <><span className="set-error">{state.message}</span><button className="btn" onClick={() => void check()}>{t('set_retry')}</button></>;
    case 'available':
      return (
        <>
          {state.message && <span className="set-error">{state.message}</span>}
          {state.message
            ? <button className="btn" onClick={() => void install(state.version)}>{t('set_retry')}</button>
            : <button className="btn primary" disabled={state.installing} onClick={() => void install(state.version)}>
              {state.installing && <LoaderCircle size={14} className="spin" />}{t('set_installNow')}</button>}
        </>
      );
    case 'restart':
      return <button className="btn primary" onClick={() => void restart()}>{t('set_restart')}</button>;
  }
}

// A restart that fails leaves the program running as it was: the user is told, or the Restart
// button would seem to do nothing.
async function restart(): Promise<void> {
  await commands.restart().catch((e) => showMessage(i18n.t('set_error'), errorText(e)));
}
