// The Proxy tab of the connection form: an SSH tunnel with its login and the host's key, or the
// API origin of a kind reached over HTTP.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Choice, FileButton, HostPort, OptionText, TextField, type Edit, type O } from './fields';
import { HostKeyPanel } from './HostKeyPanel';
import type { ConnectionConfig } from './kinds';
import { MenuItem } from '../ui/MenuItem';

export const sshAgentPipe = '\\\\.\\pipe\\openssh-ssh-agent';

const sshAuthDefaults: Record<string, () => O> = {
  key: () => ({ type: 'key', options: { key: '', password: null } }),
  password: () => ({ type: 'password', options: { password: '' } }),
  agent: () => ({ type: 'agent', options: { agent_endpoint: null } }),
};

export function newSshProxy(): O {
  return { type: 'ssh', options: { host: '', port: null, user: '', auth: sshAuthDefaults.key() } };
}

// `tested` changes after each Test of the connection: the host key may have been recorded or
// refused meanwhile.
export function ProxyFields({ config, edit, tested = 0 }: { config: ConnectionConfig; edit: Edit; tested?: number }) {
  const { t } = useTranslation();
  const o = config.options as O;
  if (config.type === 'SQLite') {
    return <div className="empty-tab"><strong>{t('sqliteRemoteTitle')}</strong><span className="hint">{t('sqliteRemoteText')}</span></div>;
  }
  if (config.type === 'Cloudflare D1') {
    return <OptionText o={o} edit={edit} k="api_origin" label={t('apiOrigin')} placeholder="https://api.cloudflare.com" emptyIsNull />;
  }
  const proxy = o.proxy as O | null;
  const ssh = proxy?.options as O | undefined;
  const sshEdit: Edit = (c) => edit((x) => c(x.proxy.options));
  return (
    <>
      <Choice label={t('tab_Proxy')} value={proxy ? 'ssh' : 'none'} options={[['none', t('disabled')], ['ssh', t('ssh')]]}
        onChange={(v) => edit((x) => { x.proxy = v === 'ssh' ? (x.proxy ?? newSshProxy()) : null; })} />
      {ssh && (
        <>
          <HostPort o={ssh} edit={sshEdit} port="22" hostIsText />
          <OptionText o={ssh} edit={sshEdit} k="user" label={t('user')} />
          <Choice label={t('auth')} value={ssh.auth.type as string} options={[['key', t('sshKey')], ['password', t('password')], ['agent', t('sshAgent')]]}
            onChange={(v) => sshEdit((s) => { s.auth = sshAuthDefaults[v](); })} />
          {ssh.auth.type === 'key' && (
            <>
              <div className="field"><label>{t('privateKey')}</label>
                <FileButton label={t('importPrivateKey')} setLabel={t('privateKey')} value={ssh.auth.options.key} clearTo="" onChange={(v) => sshEdit((s) => { s.auth.options.key = v ?? ''; })} />
              </div>
              <TextField label={t('password')} placeholder={t('keyPassphrase')} secret value={ssh.auth.options.password}
                onChange={(v) => sshEdit((s) => { s.auth.options.password = v === '' ? null : v; })} />
            </>
          )}
          {ssh.auth.type === 'password' && (
            <TextField label={t('password')} secret value={ssh.auth.options.password} onChange={(v) => sshEdit((s) => { s.auth.options.password = v; })} />
          )}
          {ssh.auth.type === 'agent' && (
            <div className="row">
              <TextField label={t('agentEndpoint')} className="grow" placeholder={sshAgentPipe} value={ssh.auth.options.agent_endpoint}
                onChange={(v) => sshEdit((s) => { s.auth.options.agent_endpoint = v === '' ? null : v; })} />
              <Menu.Root>
                <Menu.Trigger asChild><button type="button" className="btn">{t('suggestions')}<ChevronDown size={14} /></button></Menu.Trigger>
                <Menu.Portal>
                  <Menu.Content className="menu" align="end" sideOffset={4}>
                    <MenuItem onSelect={() => sshEdit((s) => { s.auth.options.agent_endpoint = sshAgentPipe; })}>1Password</MenuItem>
                  </Menu.Content>
                </Menu.Portal>
              </Menu.Root>
            </div>
          )}
          <HostKeyPanel host={String(ssh.host ?? '')} port={typeof ssh.port === 'number' ? ssh.port : null} refresh={tested} />
        </>
      )}
    </>
  );
}
