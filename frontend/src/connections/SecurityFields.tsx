// The Security tab of the connection form: read-only or read-write, and the TLS or certificate
// settings each kind takes.
import { useTranslation } from 'react-i18next';
import { Choice, FileButton, Select, type Edit, type O } from './fields';
import { modeOf, mysqlTlsModes, postgresTlsModes, type ConnectionConfig } from './kinds';

function CertButtons({ config, edit }: { config: O; edit: (c: (cfg: O) => void) => void }) {
  const { t } = useTranslation();
  return (
    <div className="row">
      {(['cert', 'key', 'ca'] as const).map((k) => (
        <FileButton key={k} label={t(k === 'cert' ? 'certificate' : k)} value={config[k]} onChange={(v) => edit((c) => { c[k] = v; })} />
      ))}
    </div>
  );
}

export function SecurityFields({ config, edit }: { config: ConnectionConfig; edit: Edit }) {
  const { t } = useTranslation();
  const kind = config.type;
  const o = config.options as O;
  const mode = modeOf(config);
  const pgTls = kind === 'PostgreSQL' || kind === 'CockroachDB' || kind === 'QuestDB';
  const myTls = kind === 'MySQL' || kind === 'MariaDB' || kind === 'Manticore Search';
  const certCheck = kind === 'Databricks' || kind === 'Rqlite' || kind === 'Trino' || kind === 'Presto';
  return (
    <>
      <Choice label={t('mode')} value={o.readonly as boolean} options={[[true, t('readOnly')], [false, t('readWrite')]]} onChange={(v) => edit((x) => { x.readonly = v; })} />
      {o.readonly && mode === 'ui' && <div className="note">{t('readOnlyNote')}</div>}
      {(pgTls || myTls) && (
        <>
          <Select label={t('sslMode')} value={o.tls.mode} options={pgTls ? postgresTlsModes : mysqlTlsModes} onChange={(v) => edit((x) => { x.tls.mode = v; })} />
          {o.tls.mode !== 'Disabled' && <CertButtons config={o.tls.config} edit={(c) => edit((x) => c(x.tls.config))} />}
        </>
      )}
      {certCheck && (
        <>
          <Choice label={t('certCheck')} value={o.allow_invalid_certs as boolean} options={[[true, t('allowInvalidCerts')], [false, t('system')]]} onChange={(v) => edit((x) => { x.allow_invalid_certs = v; })} />
          {o.allow_invalid_certs && <div className="note">{t('invalidCertsWarning')}</div>}
        </>
      )}
      {kind === 'Redis' && (
        <>
          <Choice label={t('tls')} value={o.tls.enabled as boolean} options={[[false, t('off')], [true, t('on')]]} onChange={(v) => edit((x) => { x.tls.enabled = v; })} />
          {o.tls.enabled && (
            <>
              <Choice label={t('hostname')} value={o.tls.insecure as boolean} options={[[true, t('disableHostnameVerification')], [false, t('enableHostnameVerification')]]} onChange={(v) => edit((x) => { x.tls.insecure = v; })} />
              {o.tls.insecure && <div className="note">{t('hostnameWarning')}</div>}
              <CertButtons config={o.tls.config} edit={(c) => edit((x) => c(x.tls.config))} />
            </>
          )}
        </>
      )}
    </>
  );
}
