// The first contact with an SSH server: the tunnel refuses it before any login, and the page
// shows the key's fingerprint and asks whether to trust it. Trusted, the key is recorded and
// the connection can be tried again; every later session must present the same key.
import { confirm } from '../ui/dialogs';
import { sshHostKey, trustSshHostKey } from './commands';

// The tunnel's text for a server whose host key was never trusted.
export const untrustedServerKey = "The SSH server's host key is not trusted yet";

type Config = { type: string; options: Record<string, unknown> };

// The SSH server a connection's tunnel goes through, or null without one.
export function sshEndpoint(config: Config | null | undefined): { host: string; port: number } | null {
  const proxy = config?.options?.proxy as { type?: string; options?: Record<string, unknown> } | null | undefined;
  if (proxy?.type !== 'ssh' || !proxy.options) return null;
  const host = String(proxy.options.host ?? '');
  const port = typeof proxy.options.port === 'number' ? proxy.options.port : 22;
  return host === '' ? null : { host, port };
}

// After a failure with `text`: when it is a first contact, shows the key the server presented
// and asks; true once the user trusted it (the caller tries again), false otherwise.
export async function askToTrustFirstKey(t: (key: string, o?: Record<string, unknown>) => string, config: Config | null | undefined,
  text: string): Promise<boolean> {
  const at = sshEndpoint(config);
  if (!at || !text.includes(untrustedServerKey)) return false;
  const state = await sshHostKey(at.host, at.port);
  if (state.recorded || !state.refused) return false;
  const { fingerprint, algorithm } = state.refused;
  if (!await confirm(t('hostKeyFirstTitle'), t('hostKeyFirstText', { where: `${at.host}:${at.port}`, fingerprint, algorithm }),
    t('hostKeyTrustConnect'))) return false;
  await trustSshHostKey(at.host, at.port, fingerprint);
  return true;
}
