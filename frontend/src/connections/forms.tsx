// The per-kind forms: the General tab's fields of each kind and the Initial SQL tab; the Security
// and Proxy tabs, built from the common rules, have files of their own.
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { pickPath } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { Choice, FileButton, HostPort, OptionText, Select, TextField, type Edit, type O } from './fields';
import { kindInfo, tlsNone, type Kind, type Tab, type ConnectionConfig } from './kinds';

export { ProxyFields, newSshProxy, sshAgentPipe } from './ProxyFields';
export { SecurityFields } from './SecurityFields';

function portPlaceholder(kind: Kind, o: O): string | null {
  const p = kindInfo[kind].port;
  if (p === null || typeof p === 'string') return p;
  return o.protocol === 'https' ? p.https : p.http;
}

function DatabaseFile({ o, edit, k = 'path' }: { o: O; edit: Edit; k?: string }) {
  const { t } = useTranslation();
  const select = async () => {
    try {
      const path = await pickPath();
      if (path !== null) edit((x) => { x[k] = path; });
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
  };
  return (
    <div className="row">
      <OptionText o={o} edit={edit} k={k} label={t('database')} placeholder=":memory:" className="grow" />
      <button type="button" className="btn" onClick={select}>{t('selectFile')}</button>
    </div>
  );
}

function Protocol({ o, edit }: { o: O; edit: Edit }) {
  const { t } = useTranslation();
  return <Choice label={t('protocol')} value={o.protocol as string} options={[['http', 'HTTP'], ['https', 'HTTPS']]} onChange={(v) => edit((x) => { x.protocol = v; })} />;
}

export function GeneralFields({ kind, o, edit }: { kind: Kind; o: O; edit: Edit }) {
  const { t } = useTranslation();
  const port = portPlaceholder(kind, o);
  const userPassword = (userKey = 'user', passwordKey = 'password', nullable = false) => (
    <div className="row">
      <OptionText o={o} edit={edit} k={userKey} label={t('user')} className="grow" emptyIsNull={nullable} />
      <OptionText o={o} edit={edit} k={passwordKey} label={t('password')} secret className="grow" emptyIsNull={nullable} />
    </div>
  );
  switch (kind) {
    case 'SQLite': case 'DuckDB': return <DatabaseFile o={o} edit={edit} />;
    case 'SQLCipher': return <><DatabaseFile o={o} edit={edit} /><OptionText o={o} edit={edit} k="key" label={t('encryptionKey')} secret /></>;
    case 'PostgreSQL': case 'CockroachDB':
      return <><HostPort o={o} edit={edit} port={port} />{userPassword()}<OptionText o={o} edit={edit} k="database" label={t('database')} /></>;
    case 'QuestDB':
      return <><Select label={t('protocol')} value="pgwire" options={[['pgwire', 'PGWire']]} onChange={() => {}} /><HostPort o={o} edit={edit} port={port} />{userPassword()}</>;
    case 'MySQL': case 'MariaDB':
      return (
        <>
          <HostPort o={o} edit={edit} port={port} />
          <div className="row">
            <OptionText o={o} edit={edit} k="user" label={t('user')} className="grow" />
            <OptionText o={o} edit={edit} k="password" label={t('password')} secret className="grow" emptyIsNull />
          </div>
          <OptionText o={o} edit={edit} k="database" label={t('database')} emptyIsNull />
        </>
      );
    case 'Manticore Search': return <HostPort o={o} edit={edit} port={port} />;
    case 'MSSQL': {
      const auth = o.auth as O;
      return (
        <>
          <HostPort o={o} edit={edit} port={port} />
          <Choice label={t('authentication')} value={auth.type as string} options={[['sqlserver', t('authSqlServer')], ['integrated', t('authIntegrated')]]}
            onChange={(v) => edit((x) => { x.auth = v === 'sqlserver' ? { type: 'sqlserver', options: { user: '', password: '' } } : { type: 'integrated' }; })} />
          {auth.type === 'sqlserver' && (
            <div className="row">
              <TextField label={t('user')} value={auth.options.user} className="grow" onChange={(v) => edit((x) => { x.auth.options.user = v; })} />
              <TextField label={t('password')} value={auth.options.password} secret className="grow" onChange={(v) => edit((x) => { x.auth.options.password = v; })} />
            </div>
          )}
          <OptionText o={o} edit={edit} k="database" label={t('database')} />
        </>
      );
    }
    case 'ClickHouse': case 'Databend':
      return <><Protocol o={o} edit={edit} /><HostPort o={o} edit={edit} port={port} hostIsText />{userPassword()}<OptionText o={o} edit={edit} k="database" label={t('database')} /></>;
    case 'Trino': case 'Presto': {
      const auth = o.auth as O;
      return (
        <>
          <Protocol o={o} edit={edit} />
          <HostPort o={o} edit={edit} port={port} hostIsText />
          <OptionText o={o} edit={edit} k="user" label={t('user')} />
          <Choice label={t('authentication')} value={auth.type as string} options={[['none', t('authNone')], ['password', t('authPassword')], ['jwt', t('authJwt')]]}
            onChange={(v) => edit((x) => { x.auth = v === 'none' ? { type: 'none' } : v === 'password' ? { type: 'password', options: { password: '' } } : { type: 'jwt', options: { token: '' } }; })} />
          {auth.type === 'password' && <TextField label={t('password')} secret value={auth.options.password} onChange={(v) => edit((x) => { x.auth.options.password = v; })} />}
          {/* Basic credentials over plain HTTP can be read by anyone on the way. */}
          {auth.type === 'password' && o.protocol === 'http' && <div className="note" data-testid="plain-password-warning">{t('plainPasswordWarning')}</div>}
          {auth.type === 'jwt' && <TextField label={t('token')} secret value={auth.options.token} onChange={(v) => edit((x) => { x.auth.options.token = v; })} />}
          <div className="row">
            <OptionText o={o} edit={edit} k="catalog" label={t('catalog')} className="grow" />
            <OptionText o={o} edit={edit} k="schema" label={t('schema')} className="grow" />
          </div>
        </>
      );
    }
    case 'Databricks':
      return (
        <>
          <Protocol o={o} edit={edit} />
          <HostPort o={o} edit={edit} port={port} hostIsText />
          <OptionText o={o} edit={edit} k="http_path" label={t('httpPath')} />
          <TextField label={t('token')} secret value={o.auth.options.token} onChange={(v) => edit((x) => { x.auth.options.token = v; })} />
          <div className="row">
            <OptionText o={o} edit={edit} k="catalog" label={t('catalog')} className="grow" emptyIsNull />
            <OptionText o={o} edit={edit} k="schema" label={t('schema')} className="grow" emptyIsNull />
          </div>
        </>
      );
    case 'BigQuery':
      return (
        <>
          <div className="row">
            <OptionText o={o} edit={edit} k="project_id" label={t('projectId')} className="grow" emptyIsNull />
            <OptionText o={o} edit={edit} k="dataset" label={t('dataset')} className="grow" emptyIsNull />
          </div>
          <div className="field"><label>{t('serviceAccountKey')}</label>
            <FileButton label={t('importKeyFile')} setLabel={t('serviceAccountKey')} value={o.auth.options.content} onChange={(v) => edit((x) => { x.auth.options.content = v; })} />
          </div>
        </>
      );
    case 'LibSQL': {
      const db = o.database as O;
      return (
        <>
          <Choice label={t('type')} value={db.type as string} options={[['file', t('localFile')], ['remote', t('remote')]]}
            onChange={(v) => edit((x) => { x.database = v === 'file' ? { type: 'file', options: { path: '' } } : { type: 'remote', options: { url: '', token: '' } }; })} />
          {db.type === 'file'
            ? <DatabaseFile o={db.options} edit={(c) => edit((x) => c(x.database.options))} />
            : (
              <>
                <TextField label={t('url')} value={db.options.url} placeholder="libsql://" onChange={(v) => edit((x) => { x.database.options.url = v; })} />
                <TextField label={t('token')} secret value={db.options.token} onChange={(v) => edit((x) => { x.database.options.token = v; })} />
              </>
            )}
        </>
      );
    }
    case 'Rqlite':
      return (
        <>
          <Choice label={t('protocol')} value={o.https as boolean} options={[[false, 'HTTP'], [true, 'HTTPS']]} onChange={(v) => edit((x) => { x.https = v; })} />
          <HostPort o={o} edit={edit} port={port} />
          {userPassword('user', 'password', true)}
        </>
      );
    case 'Quenbase':
      return (
        <>
          <HostPort o={o} edit={edit} port={port} />
          <OptionText o={o} edit={edit} k="password" label={t('password')} secret />
          <OptionText o={o} edit={edit} k="path" label={t('path')} />
        </>
      );
    case 'Cloudflare D1':
      return (<><OptionText o={o} edit={edit} k="account_id" label={t('accountId')} /><OptionText o={o} edit={edit} k="database_id" label={t('databaseId')} /><OptionText o={o} edit={edit} k="api_token" label={t('apiToken')} secret /></>);
    case 'Workers Analytics Engine':
      return (<><OptionText o={o} edit={edit} k="account_id" label={t('accountId')} /><OptionText o={o} edit={edit} k="api_token" label={t('apiToken')} secret /></>);
    case 'R2 SQL':
      return (<><OptionText o={o} edit={edit} k="account_id" label={t('accountId')} /><OptionText o={o} edit={edit} k="bucket_name" label={t('bucketName')} /><OptionText o={o} edit={edit} k="api_token" label={t('apiToken')} secret /></>);
    case 'Cloudflare Workers KV':
      return (<><OptionText o={o} edit={edit} k="account_id" label={t('accountId')} /><OptionText o={o} edit={edit} k="api_token" label={t('apiToken')} secret /><OptionText o={o} edit={edit} k="default_namespace" label={t('defaultNamespace')} /></>);
    case 'Redis':
      return <><HostPort o={o} edit={edit} port={port} />{userPassword('username', 'password', true)}</>;
    case 'S3':
      return (
        <>
          <div className="row">
            <OptionText o={o} edit={edit} k="access_key" label={t('accessKey')} className="grow" />
            <OptionText o={o} edit={edit} k="secret_key" label={t('secretKey')} secret className="grow" />
          </div>
          <OptionText o={o} edit={edit} k="endpoint" label={t('endpoint')} placeholder="https://s3.amazonaws.com" />
          <div className="row">
            <OptionText o={o} edit={edit} k="region" label={t('region')} className="grow" />
            <OptionText o={o} edit={edit} k="default_bucket" label={t('defaultBucket')} className="grow" />
          </div>
          <Choice label={t('listAllBuckets')} value={o.list_all_buckets as boolean} options={[[false, t('off')], [true, t('on')]]} onChange={(v) => edit((x) => { x.list_all_buckets = v; })} />
        </>
      );
  }
}

export function InitialSqlFields({ config, edit }: { config: ConnectionConfig; edit: Edit }) {
  const { t } = useTranslation();
  const o = config.options as O;
  const example = kindInfo[config.type].initialExample ?? '';
  return (
    <>
      <textarea className="textarea code" name="initial" value={o.initial ?? ''} spellCheck={false}
        placeholder={`-- Example\n${example}`} onChange={(e) => { const v = e.target.value; edit((x) => { x.initial = v === '' ? null : v; }); }} />
      <span className="hint">{t('initialSqlHint')}</span>
      {config.type === 'LibSQL' && <span className="hint">{t('initialSqlLibsqlNote')}</span>}
    </>
  );
}

export function tabsOf(kind: Kind): Tab[] {
  return ['General', ...kindInfo[kind].tabs];
}

export { tlsNone };
