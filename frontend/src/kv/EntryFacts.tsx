// What the detail tells beside a key's value, and how old its read is.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { bytesSize } from '../grid/display';
import { momentText, relativeText, type KvEntry, type KvKind } from './records';

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="kv-fact">
      <div className="kv-label">{label}</div>
      <div className="kv-fact-value">{children}</div>
    </div>
  );
}

// What the store tells about the key, by kind. `at` is when the read began: a time to live
// counts from then.
export function EntryFacts({ entry, at, kind, language }: { entry: KvEntry; at: number; kind: KvKind; language: string }) {
  const { t } = useTranslation();
  const now = Date.now();
  if (entry.redis) {
    const r = entry.redis;
    return (
      <>
        <Fact label={t('kv_type')}>{r.type}</Fact>
        <Fact label={t('kv_memoryUsage')}>{bytesSize(r.memory_usage)}</Fact>
        <Fact label={t('kv_expiration')}>{r.ttl === null ? t('kv_noExpiration') : momentText(at + r.ttl * 1000, now, language)}</Fact>
      </>
    );
  }
  if (entry.cloudflare) {
    const c = entry.cloudflare;
    return (
      <>
        <Fact label={t('kv_expiration')}>{c.expiration === null ? t('kv_noExpiration') : momentText(c.expiration * 1000, now, language)}</Fact>
        <Fact label={t('kv_metadata')}>{c.metadata === null || c.metadata === undefined ? t('kv_none') : <pre>{JSON.stringify(c.metadata, null, 2)}</pre>}</Fact>
      </>
    );
  }
  if (entry.s3) {
    const s = entry.s3;
    const metadata = Object.entries(s.metadata);
    return (
      <>
        <Fact label={t('kv_contentType')}>{s.content_type ?? ''}</Fact>
        <Fact label={t('kv_contentLength')}>{s.content_length === null ? '' : bytesSize(s.content_length)}</Fact>
        <Fact label={t('kv_metadata')}>{metadata.length === 0 ? t('kv_empty') : metadata.map(([k, v]) => <div key={k}>{k}: {v}</div>)}</Fact>
        <Fact label={t('kv_rawResponse')}><pre data-testid="raw-response">{rawLines(s.raw)}</pre></Fact>
      </>
    );
  }
  void kind;
  return null;
}

// The reply's fields as "{name}:{value}", leaving out the many the store did not send.
export const rawLines = (raw: Record<string, string | null>): string =>
  Object.entries(raw).filter(([, v]) => v !== null && v !== '').map(([k, v]) => `${k}:${v}`).join('\n');

// How old the answer is, told again every 5 seconds.
export function Age({ at, language }: { at: number; language: string }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(timer);
  }, [at]);
  return <span data-testid="detail-age">{t('kv_age', { age: relativeText(at - now, language) })}</span>;
}
