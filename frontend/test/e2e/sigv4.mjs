// Signature Version 4 checked as an S3 store checks it, for the page tests' scripted stores: the
// key id must be known and the signature must be the one its secret makes of the request (its
// method, path, query, signed headers and declared payload hash). Answers null for a request
// that passes, or the store's refusal.
import { createHash, createHmac, timingSafeEqual } from 'node:crypto';

const encode = (text, slash) => [...Buffer.from(text, 'utf8')].map((b) => {
  const c = String.fromCharCode(b);
  return /[A-Za-z0-9\-._~]/.test(c) || (slash && c === '/') ? c : `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
}).join('');
const decode = (text) => decodeURIComponent(text.replace(/\+/g, '%20'));

export function checkSignature(req, { accessKey, secretKey, region = 'us-east-1' }) {
  const refusal = (code, message) => ({ status: 403, code, message });
  const auth = /^AWS4-HMAC-SHA256 Credential=([^/,]+)\/(\d{8})\/([^/,]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/
    .exec(req.headers.authorization ?? '');
  if (!auth) return refusal('AccessDenied', 'Access Denied');
  const [, keyId, date, scopeRegion, signedHeaders, signature] = auth;
  if (keyId !== accessKey) return refusal('InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.');
  const amzDate = req.headers['x-amz-date'] ?? '';
  if (scopeRegion !== region || !amzDate.startsWith(date)) return refusal('AccessDenied', 'Access Denied');
  const [path, query = ''] = req.url.split('?');
  const canonicalQuery = query.split('&').filter(Boolean).map((p) => {
    const eq = p.indexOf('=');
    return [encode(decode(eq < 0 ? p : p.slice(0, eq)), false), encode(decode(eq < 0 ? '' : p.slice(eq + 1)), false)];
  }).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0)).map(([n, v]) => `${n}=${v}`).join('&');
  const names = signedHeaders.split(';');
  const headers = names.map((n) => `${n}:${String(req.headers[n] ?? '').replace(/\s+/g, ' ').trim()}\n`).join('');
  const canonical = [req.method, encode(decode(path), true), canonicalQuery, headers, signedHeaders, req.headers['x-amz-content-sha256'] ?? ''].join('\n');
  const scope = `${date}/${region}/s3/aws4_request`;
  const toSign = ['AWS4-HMAC-SHA256', amzDate, scope, createHash('sha256').update(canonical).digest('hex')].join('\n');
  let key = createHmac('sha256', `AWS4${secretKey}`).update(date).digest();
  for (const part of [region, 's3', 'aws4_request']) key = createHmac('sha256', key).update(part).digest();
  const expected = createHmac('sha256', key).update(toSign).digest('hex');
  if (!timingSafeEqual(Buffer.from(expected), Buffer.from(signature)))
    return refusal('SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided. Check your key and signing method.');
  return null;
}
