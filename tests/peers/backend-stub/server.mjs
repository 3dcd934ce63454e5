// Test peer: the backend upload API ("/v1/uploads", "/v1/uploads/parts", "/v1/uploads/put",
// "/v1/uploads/complete", "/v1/uploads/abort") in front of a real S3 gateway, on 127.0.0.1 only.
// It checks the bearer token, creates/signs/completes/aborts multipart uploads through the AWS SDK,
// and records every request. Test-only controls live under "/_test/":
//   GET  /_test/requests            every API request so far (method, path, auth, content type, body)
//   POST /_test/reset               forget the record and the configuration
//   POST /_test/config {...}        require_bearer: true       API requests without a bearer token get 401
//                                   stale_create_parts: [n..]  part URLs of the next create signed wrong
//                                   stale_always: true         every part URL signed wrong
//                                   via_gate: true, gate_budget: bytes  part URLs go through a TCP gate
//                                   that forwards only that many request bytes and then stalls (a
//                                   later config or reset lets the held bytes go on as it allows)
//                                   complete_answer: "drop"     every completion takes effect at the
//                                   gateway, then its connection is closed before any answer
//   GET  /_test/object?key=K        {"sha256", "size"} of the stored object, 404 when absent
//   GET  /_test/parts?key=K&upload_id=U   {"parts": [..]} from ListParts, or the S3 error's status
// A completion is idempotent: one retried after the gateway already assembled the object (its
// answer was lost) is recognised by the object's ETag, which for a multipart object is the MD5 of
// the listed parts' MD5s followed by "-" and the part count, and answered 200 like the first.
// Environment: RGW_ENDPOINT, RGW_ACCESS_KEY, RGW_SECRET_KEY, BUCKET, TOKEN (the bearer token
// required on API requests), PORT_FILE (where the chosen port is written).
import http from 'node:http';
import net from 'node:net';
import crypto from 'node:crypto';
import fs from 'node:fs';
import {
  S3Client, CreateBucketCommand, CreateMultipartUploadCommand, UploadPartCommand, PutObjectCommand,
  CompleteMultipartUploadCommand, AbortMultipartUploadCommand, GetObjectCommand, HeadObjectCommand, ListPartsCommand,
} from '@aws-sdk/client-s3';
import { getSignedUrl } from '@aws-sdk/s3-request-presigner';

const env = process.env;
const BUCKET = env.BUCKET || 'vistrel-uploads';
const rgw = new URL(env.RGW_ENDPOINT);

function s3For(endpoint) {
  return new S3Client({
    endpoint, region: 'us-east-1', forcePathStyle: true,
    credentials: { accessKeyId: env.RGW_ACCESS_KEY, secretAccessKey: env.RGW_SECRET_KEY },
    requestChecksumCalculation: 'WHEN_REQUIRED', responseChecksumValidation: 'WHEN_REQUIRED',
  });
}
const s3 = s3For(env.RGW_ENDPOINT);

let requests = [];
let config = {};

// The gate: a TCP forwarder to the gateway. Signatures cover the host the client connects to, so
// URLs signed for the gate's address are valid through it.
let gateForwarded = 0;
const stalled = new Set();
const gate = net.createServer((client) => {
  const upstream = net.connect(Number(rgw.port), rgw.hostname);
  const budget = () => (config.via_gate && Number.isFinite(config.gate_budget) ? config.gate_budget : Infinity);
  client.on('data', (chunk) => {
    const room = Math.max(0, budget() - gateForwarded);
    if (room >= chunk.length) { gateForwarded += chunk.length; upstream.write(chunk); return; }
    if (room > 0) { gateForwarded += room; upstream.write(chunk.subarray(0, room)); }
    // stall: nothing more is read from this client; what is held back comes again on release
    client.pause();
    client.unshift(chunk.subarray(room));
    stalled.add(client);
  });
  upstream.on('data', (chunk) => client.write(chunk));
  const end = () => { stalled.delete(client); client.destroy(); upstream.destroy(); };
  client.on('close', end); upstream.on('close', end);
  client.on('error', end); upstream.on('error', end);
});
await new Promise((resolve) => gate.listen(0, '127.0.0.1', resolve));
const releaseGate = () => { for (const client of stalled) client.resume(); stalled.clear(); };
const gateS3 = s3For(`http://127.0.0.1:${gate.address().port}`);

const tamper = (url) => {
  const u = new URL(url);
  const sig = u.searchParams.get('X-Amz-Signature');
  u.searchParams.set('X-Amz-Signature', sig.slice(0, -1) + (sig.endsWith('0') ? '1' : '0'));
  return u.toString();
};

async function signPart(key, uploadId, n, stale) {
  const client = config.via_gate ? gateS3 : s3;
  const url = await getSignedUrl(client, new UploadPartCommand({ Bucket: BUCKET, Key: key, UploadId: uploadId, PartNumber: n }),
    { expiresIn: 600 });
  return stale || config.stale_always ? tamper(url) : url;
}

const reply = (res, status, body) => {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json' });
  res.end(text);
};
const s3Failure = (res, e) => reply(res, e.$metadata?.httpStatusCode || 500, `${e.name}: ${e.message}`);

const isString = (v) => typeof v === 'string';
const isU32 = (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
// Each body must carry exactly these keys in this order.
const shapes = {
  '/v1/uploads': ['key', 'parts'],
  '/v1/uploads/parts': ['key', 'upload_id', 'part_numbers'],
  '/v1/uploads/put': ['key'],
  '/v1/uploads/complete': ['key', 'upload_id', 'parts'],
  '/v1/uploads/abort': ['key', 'upload_id'],
};

async function alreadyAssembled(body) {
  const md5s = body.parts.map((p) => Buffer.from(p.etag.replace(/"/g, ''), 'hex'));
  if (md5s.some((m) => m.length !== 16)) return false;
  const expected = `${crypto.createHash('md5').update(Buffer.concat(md5s)).digest('hex')}-${md5s.length}`;
  try {
    const head = await s3.send(new HeadObjectCommand({ Bucket: BUCKET, Key: body.key }));
    return (head.ETag || '').replace(/"/g, '') === expected;
  } catch { return false; }
}

async function api(path, body, res) {
  if (path === '/v1/uploads') {
    if (!isString(body.key) || !isU32(body.parts)) return reply(res, 400, 'bad body');
    const { UploadId } = await s3.send(new CreateMultipartUploadCommand({ Bucket: BUCKET, Key: body.key }));
    const stale = new Set(config.stale_create_parts || []);
    delete config.stale_create_parts;
    const part_urls = await Promise.all(Array.from({ length: body.parts },
      (_, i) => signPart(body.key, UploadId, i + 1, stale.has(i + 1))));
    return reply(res, 200, { upload_id: UploadId, part_urls });
  }
  if (path === '/v1/uploads/parts') {
    if (!isString(body.key) || !isString(body.upload_id) || !Array.isArray(body.part_numbers) || !body.part_numbers.every(isU32))
      return reply(res, 400, 'bad body');
    const parts = await Promise.all(body.part_numbers.map(
      async (n) => ({ part_number: n, url: await signPart(body.key, body.upload_id, n, false) })));
    return reply(res, 200, { parts });
  }
  if (path === '/v1/uploads/put') {
    if (!isString(body.key)) return reply(res, 400, 'bad body');
    const url = await getSignedUrl(s3, new PutObjectCommand({ Bucket: BUCKET, Key: body.key }), { expiresIn: 600 });
    return reply(res, 200, { url });
  }
  if (path === '/v1/uploads/complete') {
    if (!isString(body.key) || !isString(body.upload_id) || !Array.isArray(body.parts)
        || !body.parts.every((p) => isU32(p.part_number) && isString(p.etag)
          && JSON.stringify(Object.keys(p)) === '["part_number","etag"]'))
      return reply(res, 400, 'bad body');
    try {
      await s3.send(new CompleteMultipartUploadCommand({
        Bucket: BUCKET, Key: body.key, UploadId: body.upload_id,
        MultipartUpload: { Parts: body.parts.map((p) => ({ PartNumber: p.part_number, ETag: p.etag })) },
      }));
    } catch (e) {
      if (await alreadyAssembled(body)) return reply(res, 200, { ok: true, already_complete: true });
      throw e;
    }
    if (config.complete_answer === 'drop') { res.socket.destroy(); return; }
    return reply(res, 200, { ok: true });
  }
  if (path === '/v1/uploads/abort') {
    if (!isString(body.key) || !isString(body.upload_id)) return reply(res, 400, 'bad body');
    await s3.send(new AbortMultipartUploadCommand({ Bucket: BUCKET, Key: body.key, UploadId: body.upload_id }));
    res.writeHead(204); return res.end();
  }
  return reply(res, 404, 'no such endpoint');
}

async function control(req, url, raw, res) {
  if (url.pathname === '/_test/requests') return reply(res, 200, requests);
  if (url.pathname === '/_test/reset') { requests = []; config = {}; gateForwarded = 0; releaseGate(); return reply(res, 200, {}); }
  if (url.pathname === '/_test/config') {
    config = JSON.parse(raw || '{}'); gateForwarded = 0; releaseGate(); return reply(res, 200, config);
  }
  if (url.pathname === '/_test/object') {
    try {
      const got = await s3.send(new GetObjectCommand({ Bucket: BUCKET, Key: url.searchParams.get('key') }));
      const hash = crypto.createHash('sha256');
      let size = 0;
      for await (const chunk of got.Body) { hash.update(chunk); size += chunk.length; }
      return reply(res, 200, { sha256: hash.digest('hex'), size });
    } catch (e) { return s3Failure(res, e); }
  }
  if (url.pathname === '/_test/parts') {
    try {
      const got = await s3.send(new ListPartsCommand({ Bucket: BUCKET, Key: url.searchParams.get('key'),
        UploadId: url.searchParams.get('upload_id') }));
      return reply(res, 200, { parts: (got.Parts || []).map((p) => p.PartNumber) });
    } catch (e) { return s3Failure(res, e); }
  }
  return reply(res, 404, 'no such control');
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    const raw = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      if (url.pathname.startsWith('/_test/')) return await control(req, url, raw, res);
      requests.push({ method: req.method, path: req.url, authorization: req.headers.authorization ?? null,
        content_type: req.headers['content-type'] ?? null, body: raw });
      if (req.method !== 'POST') return reply(res, 405, 'POST only');
      if (env.TOKEN && req.headers.authorization !== `Bearer ${env.TOKEN}`) return reply(res, 401, 'bad or missing bearer token');
      if (config.require_bearer && !/^Bearer \S+$/.test(req.headers.authorization ?? '')) {
        return reply(res, 401, 'missing bearer token');
      }
      if (req.headers['content-type'] !== 'application/json') return reply(res, 415, 'JSON only');
      let body;
      try { body = JSON.parse(raw); } catch { return reply(res, 400, 'not JSON'); }
      const shape = shapes[url.pathname];
      if (shape && JSON.stringify(Object.keys(body)) !== JSON.stringify(shape)) return reply(res, 400, 'keys out of order');
      if (raw !== JSON.stringify(body)) return reply(res, 400, 'not compact');
      return await api(url.pathname, body, res);
    } catch (e) { return s3Failure(res, e); }
  });
});

try { await s3.send(new CreateBucketCommand({ Bucket: BUCKET })); } catch (e) {
  if (e.name !== 'BucketAlreadyOwnedByYou' && e.name !== 'BucketAlreadyExists') throw e;
}
server.listen(0, '127.0.0.1', () => {
  const port = server.address().port;
  if (env.PORT_FILE) fs.writeFileSync(env.PORT_FILE, String(port));
  console.log(`backend stub on http://127.0.0.1:${port}`);
});
