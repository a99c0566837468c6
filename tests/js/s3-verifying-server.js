#!/usr/bin/env node
'use strict';
// The S3 server of the tests: s3rver behind a front that checks every request's Signature
// Version 4 as the service does, so that a request signed wrongly is refused here as it would
// be there. s3rver itself checks no SigV4 signature.
//
//   node s3-verifying-server.js -d DIR [-a 127.0.0.1] -p PORT [--region us-east-1]
//        [--configure-bucket NAME]... [--silent] [--upload-rate BYTES] [--flaky]
//
// --upload-rate: request bodies are taken at most BYTES a second, so that a test can stop an
// upload part-way. A request whose connection closes before its body is whole reaches s3rver
// never, as the service stores nothing of an unfinished PutObject; stderr says so:
//   s3 verifier dropped METHOD TARGET after N bytes: its body never ended
// --flaky: the passing faults the service's clients retry. The first time a signed request
// (method and target) arrives it is answered 503 SlowDown; the first success reply to a GET of
// an object sends half its body and then drops the connection (a Range request is answered
// whole: s3rver reads ranges itself). stderr: "s3 verifier faulted METHOD TARGET: SlowDown" or
// "...: cut after N of M bytes".
//
// The front listens on PORT; s3rver runs in this process on a port of its own. A request the
// front accepts goes to s3rver unchanged: the same method, the same request target byte for
// byte (dot segments and all), the same fields but the hop-by-hop ones, the same body. One
// that it refuses gets the service's status and error document, and a line on stderr:
//   s3 verifier refused METHOD TARGET: CODE {the error document's details}
//
// What the front checks (header authentication, "Authorization: AWS4-HMAC-SHA256 ..."):
// | check                                          | refusal                                       |
// |------------------------------------------------|-----------------------------------------------|
// | no Authorization field                         | 403 AccessDenied                              |
// | another scheme, or a field that does not parse | 400 AuthorizationHeaderMalformed              |
// | access key unknown                             | 403 InvalidAccessKeyId                        |
// | scope date, region, service or terminator      | 400 AuthorizationHeaderMalformed              |
// | no x-amz-date, or more than 15 minutes off     | 403 AccessDenied / RequestTimeTooSkewed       |
// | host or an x-amz-* field present but unsigned  | 403 AccessDenied (HeadersNotSigned)           |
// | no x-amz-content-sha256                        | 400 InvalidRequest                            |
// | x-amz-content-sha256 not the body's hash       | 400 XAmzContentSHA256Mismatch                 |
// | the signature                                  | 403 SignatureDoesNotMatch                     |
// The canonical request is rebuilt from what arrived: the path and the query are decoded and
// encoded again canonically (S3 paths are not normalised: "a/./b" stays as it is), the signed
// fields are taken as the request names them, values trimmed with inner blanks as one space.
// Query-string (presigned) authentication and aws-chunked bodies are not sent by the clients
// under test and are refused as not implemented.
//
// s3rver keeps each object in a file named from its key, and its file paths resolve "." and
// ".." segments, so "x/../victim" and "victim" would share one file there (and "../../f"
// would leave the data folder). Here such segments are escaped in the file name, so that every
// key names an object of its own, as it does in the service.

const crypto = require('crypto');
const http = require('http');

const S3rver = require('s3rver');
const FilesystemStore = require('s3rver/lib/stores/filesystem');
const AWSAccount = require('s3rver/lib/models/account');

// ---- arguments ------------------------------------------------------------------------------

function parseArguments(argv) {
  const options = { address: '127.0.0.1', port: 0, region: 'us-east-1', silent: false, buckets: [], uploadRate: 0, flaky: false };
  for (let i = 0; i < argv.length; i++) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '-d': case '--directory': options.directory = value(); break;
      case '-a': case '--address': options.address = value(); break;
      case '-p': case '--port': options.port = Number(value()); break;
      case '--region': options.region = value(); break;
      case '--configure-bucket': options.buckets.push({ name: value(), configs: [] }); break;
      case '-s': case '--silent': options.silent = true; break;
      case '--upload-rate': options.uploadRate = Number(value()); break;
      case '--flaky': options.flaky = true; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!options.directory) throw new Error('-d DIR is required');
  return options;
}

// ---- keys as file names ---------------------------------------------------------------------

// "%" becomes "%25"; a segment "." or ".." (or an empty one before a "/") becomes "%2E", "%2E%2E"
// (or "%"): every key keeps a path of its own. The last segment is only ever part of a file
// name ("<last>._S3rver_object"), so it needs no escape beyond "%".
FilesystemStore.encodeKeyPath = (key) => {
  const segments = key.replace(/%/g, '%25').split('/');
  return segments.map((s, i) => {
    if (i === segments.length - 1) return s;
    if (s === '') return '%';
    if (s === '.' || s === '..') return s.replace(/\./g, '%2E');
    return s;
  }).join('/');
};
FilesystemStore.decodeKeyPath = (keyPath) =>
  keyPath.split('/').map((s) => (s === '%' ? '' : s.replace(/%(25|2E)/g, (m, code) => (code === '25' ? '%' : '.')))).join('/');

// ---- signature checks -----------------------------------------------------------------------

const skewLimitMs = 15 * 60 * 1000;  // the service refuses a request time further off than this

class Refusal extends Error {
  constructor(status, code, message, detail = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.detail = detail;
  }
}

function isUnreserved(byte) {
  return (byte >= 0x41 && byte <= 0x5a) || (byte >= 0x61 && byte <= 0x7a) || (byte >= 0x30 && byte <= 0x39) ||
    byte === 0x2d || byte === 0x2e || byte === 0x5f || byte === 0x7e;
}

// Percent-decoding to bytes; a "%" without two hex digits stays as it is.
function percentDecode(text, plusIsSpace) {
  const bytes = [];
  const raw = Buffer.from(text, 'latin1');
  for (let i = 0; i < raw.length; i++) {
    const c = raw[i];
    if (c === 0x25 && i + 2 < raw.length && /^[0-9a-fA-F]{2}$/.test(raw.toString('latin1', i + 1, i + 3))) {
      bytes.push(parseInt(raw.toString('latin1', i + 1, i + 3), 16));
      i += 2;
    } else if (plusIsSpace && c === 0x2b) {
      bytes.push(0x20);
    } else {
      bytes.push(c);
    }
  }
  return Buffer.from(bytes);
}

// The signature's encoding: every byte but the unreserved ones as %XX, "/" kept in paths.
function uriEncode(bytes, keepSlash) {
  let out = '';
  for (const b of bytes) {
    if (isUnreserved(b) || (keepSlash && b === 0x2f)) out += String.fromCharCode(b);
    else out += '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

function canonicalQuery(query) {
  if (query === '') return '';
  const pairs = query.split('&').filter((p) => p !== '').map((pair) => {
    const eq = pair.indexOf('=');
    const name = eq < 0 ? pair : pair.slice(0, eq);
    const value = eq < 0 ? '' : pair.slice(eq + 1);
    return [uriEncode(percentDecode(name, true), false), uriEncode(percentDecode(value, true), false)];
  });
  pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  return pairs.map(([n, v]) => `${n}=${v}`).join('&');
}

// Every value of a field as it arrived (raw, so repeated fields stay apart), by lower-case name.
function fieldValues(req) {
  const values = new Map();
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    if (!values.has(name)) values.set(name, []);
    values.get(name).push(req.rawHeaders[i + 1]);
  }
  return values;
}

const trimAll = (value) => value.replace(/[ \t]+/g, ' ').trim();

function parseAuthorization(field) {
  const match = /^AWS4-HMAC-SHA256\s+(.*)$/s.exec(field);
  if (!match) {
    if (field.startsWith('AWS ')) throw new Refusal(400, 'InvalidRequest', 'Signature Version 2 is not accepted; sign with AWS4-HMAC-SHA256.');
    throw new Refusal(400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed; the authorization mechanism is not supported.');
  }
  const parts = {};
  for (const piece of match[1].split(',')) {
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    parts[piece.slice(0, eq).trim()] = piece.slice(eq + 1).trim();
  }
  if (!parts.Credential || !parts.SignedHeaders || !parts.Signature)
    throw new Refusal(400, 'AuthorizationHeaderMalformed',
      'The authorization header is malformed; it must hold Credential, SignedHeaders and Signature.');
  const scope = parts.Credential.split('/');
  if (scope.length !== 5)
    throw new Refusal(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; the Credential is mal-formed; expecting "<YOUR-AKID>/YYYYMMDD/REGION/SERVICE/aws4_request".`);
  return { accessKey: scope[0], date: scope[1], region: scope[2], service: scope[3], terminator: scope[4],
    signedHeaders: parts.SignedHeaders.split(';'), signature: parts.Signature };
}

function hmac(key, text) { return crypto.createHmac('sha256', key).update(text, 'utf8').digest(); }
function sha256Hex(data) { return crypto.createHash('sha256').update(data).digest('hex'); }

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : NaN;
}

// Checks the request; returns nothing when it passes, throws a Refusal otherwise.
function verify(req, body, region) {
  const fields = fieldValues(req);
  const authorization = (fields.get('authorization') || [])[0];
  const queryStart = req.url.indexOf('?');
  const rawPath = queryStart < 0 ? req.url : req.url.slice(0, queryStart);
  const rawQuery = queryStart < 0 ? '' : req.url.slice(queryStart + 1);
  if (/(^|&)X-Amz-Algorithm=/i.test(rawQuery))
    throw new Refusal(501, 'NotImplemented', 'Query-string authentication is not implemented by this test server.');
  if (authorization === undefined) throw new Refusal(403, 'AccessDenied', 'Access Denied');
  const auth = parseAuthorization(authorization);

  const account = AWSAccount.registry.get(auth.accessKey);
  const secret = account && account.accessKeys.get(auth.accessKey);
  if (secret === undefined)
    throw new Refusal(403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.',
      { AWSAccessKeyId: auth.accessKey });

  const amzDate = (fields.get('x-amz-date') || [])[0];
  const when = parseAmzDate(amzDate);
  if (Number.isNaN(when)) throw new Refusal(403, 'AccessDenied', 'AWS authentication requires a valid Date or x-amz-date header');
  if (auth.date !== amzDate.slice(0, 8))
    throw new Refusal(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; Invalid credential date "${auth.date}". This date is not the same as X-Amz-Date: "${amzDate.slice(0, 8)}".`);
  if (auth.region !== region)
    throw new Refusal(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; the region '${auth.region}' is wrong; expecting '${region}'`, { Region: region });
  if (auth.service !== 's3' || auth.terminator !== 'aws4_request')
    throw new Refusal(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; incorrect service "${auth.service}" or terminator "${auth.terminator}".`);
  if (Math.abs(Date.now() - when) > skewLimitMs)
    throw new Refusal(403, 'RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.',
      { RequestTime: amzDate, ServerTime: new Date().toISOString(), MaxAllowedSkewMilliseconds: String(skewLimitMs) });

  const signed = new Set(auth.signedHeaders);
  const unsigned = [...fields.keys()].filter((name) => (name === 'host' || name.startsWith('x-amz-')) && !signed.has(name));
  if (unsigned.length)
    throw new Refusal(403, 'AccessDenied', 'There were headers present in the request which were not signed',
      { HeadersNotSigned: unsigned.join(', ') });

  const declared = (fields.get('x-amz-content-sha256') || [])[0];
  if (declared === undefined)
    throw new Refusal(400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256');
  if (declared.startsWith('STREAMING-'))
    throw new Refusal(501, 'NotImplemented', `${declared} bodies are not implemented by this test server.`);
  if (declared !== 'UNSIGNED-PAYLOAD') {
    if (!/^[0-9a-f]{64}$/.test(declared))
      throw new Refusal(400, 'InvalidArgument', 'x-amz-content-sha256 must be UNSIGNED-PAYLOAD, STREAMING-AWS4-HMAC-SHA256-PAYLOAD, or a valid sha256 value.',
        { ArgumentName: 'x-amz-content-sha256', ArgumentValue: declared });
    const computed = sha256Hex(body);
    if (computed !== declared)
      throw new Refusal(400, 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed.",
        { ClientComputedContentSHA256: declared, S3ComputedContentSHA256: computed });
  }

  const canonicalHeaders = auth.signedHeaders
    .map((name) => `${name}:${(fields.get(name) || []).map(trimAll).join(',')}\n`).join('');
  const canonicalRequest = [
    req.method,
    uriEncode(percentDecode(rawPath, false), true),
    canonicalQuery(rawQuery),
    canonicalHeaders,
    auth.signedHeaders.join(';'),
    declared,
  ].join('\n');
  const scope = `${auth.date}/${auth.region}/${auth.service}/${auth.terminator}`;
  const stringToSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256Hex(Buffer.from(canonicalRequest, 'utf8'))].join('\n');
  let key = hmac(`AWS4${secret}`, auth.date);
  for (const part of [auth.region, auth.service, auth.terminator]) key = hmac(key, part);
  const expected = crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
  const provided = Buffer.from(auth.signature, 'latin1');
  if (provided.length !== 64 || !crypto.timingSafeEqual(provided, Buffer.from(expected, 'latin1'))) {
    const bytes = (text) => [...Buffer.from(text, 'utf8')].map((b) => b.toString(16).padStart(2, '0')).join(' ');
    throw new Refusal(403, 'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.',
      { AWSAccessKeyId: auth.accessKey, StringToSign: stringToSign, SignatureProvided: auth.signature,
        StringToSignBytes: bytes(stringToSign), CanonicalRequest: canonicalRequest, CanonicalRequestBytes: bytes(canonicalRequest) });
  }
}

// ---- the front ------------------------------------------------------------------------------

const escapeXml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const hopByHop = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'te', 'trailer', 'upgrade', 'expect']);

function refuse(req, res, refusal) {
  process.stderr.write(`s3 verifier refused ${req.method} ${req.url}: ${refusal.code} ${JSON.stringify(refusal.detail)}\n`);
  const requestId = crypto.randomBytes(8).toString('hex').toUpperCase();
  const detail = Object.entries(refusal.detail).map(([k, v]) => `<${k}>${escapeXml(v)}</${k}>`).join('');
  const document = '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${refusal.code}</Code><Message>${escapeXml(refusal.message)}</Message>${detail}` +
    `<RequestId>${requestId}</RequestId><HostId>${requestId}</HostId></Error>`;
  const head = { 'Content-Type': 'application/xml', 'x-amz-request-id': requestId, Connection: 'close' };
  if (req.method === 'HEAD') {
    res.writeHead(refusal.status, head);
    res.end();
  } else {
    res.writeHead(refusal.status, { ...head, 'Content-Length': Buffer.byteLength(document) });
    res.end(document);
  }
}

function forward(req, res, body, upstreamPort, agent, cut) {
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2)
    if (!hopByHop.has(req.rawHeaders[i].toLowerCase()) && req.rawHeaders[i].toLowerCase() !== 'content-length')
      headers.push(req.rawHeaders[i], req.rawHeaders[i + 1]);
  if (body.length || !['GET', 'HEAD', 'DELETE'].includes(req.method)) headers.push('Content-Length', String(body.length));
  const upstream = http.request({ host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url, headers, agent },
    (reply) => {
      const replyHeaders = [];
      for (let i = 0; i < reply.rawHeaders.length; i += 2)
        if (!hopByHop.has(reply.rawHeaders[i].toLowerCase())) replyHeaders.push(reply.rawHeaders[i], reply.rawHeaders[i + 1]);
      res.writeHead(reply.statusCode, reply.statusMessage, replyHeaders);
      const length = Number(reply.headers['content-length']);
      if (cut && reply.statusCode === 200 && length > 1) {
        // Half the body, then the connection goes, as a reset mid-body would take it.
        const half = Math.floor(length / 2);
        let sent = 0;
        reply.on('data', (piece) => {
          if (sent >= half) return;
          const part = piece.subarray(0, half - sent);
          sent += part.length;
          res.write(part, () => {
            if (sent < half) return;
            process.stderr.write(`s3 verifier faulted ${req.method} ${req.url}: cut after ${half} of ${length} bytes\n`);
            res.socket.destroy();
            reply.destroy();
          });
        });
        return;
      }
      reply.pipe(res);
    });
  upstream.on('error', (error) => {
    if (!res.headersSent) res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end(`s3rver failed: ${error.message}`);
  });
  upstream.end(body);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const store = new S3rver({ directory: options.directory, address: '127.0.0.1', port: 0, silent: true,
    configureBuckets: options.buckets });
  const { port: upstreamPort } = await store.run();
  const agent = new http.Agent({ keepAlive: true });
  const seen = new Set();  // --flaky: the requests already faulted once
  const front = http.createServer((req, res) => {
    const pieces = [];
    let received = 0;
    let ended = false;
    req.on('data', (piece) => {
      pieces.push(piece);
      received += piece.length;
      if (options.uploadRate > 0) {
        // Taken no faster than the rate: the next piece is read once this one's share of a second passed.
        req.pause();
        setTimeout(() => req.resume(), Math.ceil((piece.length / options.uploadRate) * 1000));
      }
    });
    req.on('close', () => {
      if (!ended) process.stderr.write(`s3 verifier dropped ${req.method} ${req.url} after ${received} bytes: its body never ended\n`);
    });
    req.on('end', () => {
      ended = true;
      const body = Buffer.concat(pieces);
      try {
        verify(req, body, options.region);
      } catch (error) {
        const refusal = error instanceof Refusal ? error
          : new Refusal(500, 'InternalError', `The verifying front failed: ${error.stack || error}`);
        refuse(req, res, refusal);
        return;
      }
      let cut = false;
      if (options.flaky) {
        const id = `${req.method} ${req.url}`;
        if (!seen.has(id)) {
          seen.add(id);
          process.stderr.write(`s3 verifier faulted ${id}: SlowDown\n`);
          refuse(req, res, new Refusal(503, 'SlowDown', 'Please reduce your request rate.'));
          return;
        }
        const objectRead = req.method === 'GET' && !req.headers.range && /^\/[^/?]+\/[^?]+/.test(req.url) && !/[?&]list-type=/.test(req.url);
        if (objectRead && !seen.has(`cut ${id}`)) {
          seen.add(`cut ${id}`);
          cut = true;
        }
      }
      const condition = req.headers['if-match'];
      if (req.method !== 'GET' || condition === undefined || condition === '*') {
        forward(req, res, body, upstreamPort, agent, cut);
        return;
      }
      // s3rver reads no If-Match: the service answers 412 when the object's entity tag differs,
      // so that a read resumed on a changed object is refused, as it is there.
      const headers = { authorization: req.headers.authorization, 'x-amz-date': req.headers['x-amz-date'],
        'x-amz-content-sha256': req.headers['x-amz-content-sha256'], host: req.headers.host };
      http.request({ host: '127.0.0.1', port: upstreamPort, method: 'HEAD', path: req.url, headers, agent }, (head) => {
        head.resume();
        if (head.statusCode === 200 && head.headers.etag !== condition) {
          refuse(req, res, new Refusal(412, 'PreconditionFailed', 'At least one of the pre-conditions you specified did not hold',
            { Condition: 'If-Match' }));
          return;
        }
        forward(req, res, body, upstreamPort, agent, cut);
      }).on('error', () => forward(req, res, body, upstreamPort, agent, cut)).end();
    });
  });
  front.listen(options.port, options.address, () => {
    if (!options.silent) process.stdout.write(`S3 verifying front on ${options.address}:${front.address().port}\n`);
  });
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
