// The SSH server's host key as this program knows it, under the proxy settings: the fingerprint
// on record, and after a server presented another key, both fingerprints side by side with the
// choice to trust the new key or forget the record. Without that choice a changed server key
// leaves the connection refused for good. A server met for the first time shows the key it
// presented, to be trusted before any login.
import { KeyRound } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';

export function HostKeyPanel({ host, port, refresh }: { host: string; port: number | null; refresh: number }) {
  const { t } = useTranslation();
  const [state, setState] = useState<commands.HostKeyState | null>(null);
  const [asked, setAsked] = useState(0);
  const at = port ?? 22;
  const box = useRef<HTMLDivElement>(null);
  const refusedPrint = state?.refused?.fingerprint;
  // A refused key is what the user came to the tab for: it is brought into view.
  useEffect(() => { if (refusedPrint) box.current?.scrollIntoView({ block: 'nearest' }); }, [refusedPrint]);
  useEffect(() => {
    let live = true;
    setState(null);
    if (host.trim() === '') return;
    // A host being typed is asked after a pause, not at every key.
    const timer = setTimeout(() => {
      commands.sshHostKey(host, at).then((s) => { if (live) setState(s); }, () => { if (live) setState(null); });
    }, 150);
    return () => { live = false; clearTimeout(timer); };
  }, [host, at, refresh, asked]);
  if (!state || host.trim() === '') return null;
  const where = `${host}:${at}`;

  const first = !state.recorded && !!state.refused;
  const trust = async (refused: commands.HostKeyInfo) => {
    const asked = first
      ? await confirm(t('hostKeyFirstTitle'), t('hostKeyFirstTrustText', { where, fingerprint: refused.fingerprint }), t('hostKeyTrustFirst'))
      : await confirm(t('hostKeyTrustTitle'), t('hostKeyTrustText', { where, fingerprint: refused.fingerprint }), t('hostKeyTrust'), true);
    if (!asked) return;
    try {
      await commands.trustSshHostKey(host, at, refused.fingerprint);
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
    setAsked((n) => n + 1);
  };
  const forget = async () => {
    if (!await confirm(t('hostKeyForgetTitle'), t('hostKeyForgetText', { where }), t('hostKeyForget'), true)) return;
    try {
      await commands.forgetSshHostKey(host, at);
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
    setAsked((n) => n + 1);
  };

  return (
    <div ref={box} className={`host-key${state.refused && !first ? ' changed' : ''}`} data-testid="host-key" role={state.refused ? 'alert' : undefined}>
      <div className="host-key-head"><KeyRound size={14} /><strong>{t('hostKey')}</strong><span className="hint">{where}</span></div>
      {state.refused && <p className="note">{t(first ? 'hostKeyFirst' : 'hostKeyChanged')}</p>}
      {state.recorded
        ? <Fingerprint label={state.refused ? t('hostKeyOld') : t('hostKeyRecorded')} info={state.recorded} testId="host-key-recorded" />
        : !first && <span className="hint">{t('hostKeyNone')}</span>}
      {state.refused && <Fingerprint label={t('hostKeyNew')} info={state.refused} testId="host-key-refused" />}
      {first && (
        <div className="host-key-actions">
          <button type="button" className="btn primary" onClick={() => void trust(state.refused!)}>{t('hostKeyTrustFirst')}</button>
        </div>
      )}
      {state.recorded && (
        <div className="host-key-actions">
          {state.refused && <button type="button" className="btn danger" onClick={() => void trust(state.refused!)}>{t('hostKeyTrust')}</button>}
          <button type="button" className="btn" onClick={() => void forget()}>{t('hostKeyForget')}</button>
        </div>
      )}
    </div>
  );
}

function Fingerprint({ label, info, testId }: { label: string; info: commands.HostKeyInfo; testId: string }) {
  return (
    <div className="host-key-row" data-testid={testId}>
      <span className="host-key-label">{label}</span>
      <code className="host-key-print" title={info.fingerprint}>{info.fingerprint}</code>
      <span className="hint">{info.algorithm}</span>
    </div>
  );
}
