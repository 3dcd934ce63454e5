// Serves the page build on 127.0.0.1 like the program's page server: files by path, and the
// document for every path that names no file. As a program it prints its origin and runs until
// killed: node tests/serve-dist.mjs DIST
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

// The program's policy; documents get a script-src with the page script's hash added, as the
// program's page server does.
export const POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; media-src 'self' asset: http://asset.localhost";

function documentPolicy(dist) {
  const hashes = readdirSync(join(dist, 'assets'))
    .filter((f) => f.endsWith('.js'))
    .map((f) => `'sha256-${createHash('sha256').update(readFileSync(join(dist, 'assets', f))).digest('base64')}'`);
  return `${POLICY}; script-src 'self' ${hashes.join(' ')}`;
}

export async function serveDist(dist, onRequest = () => {}) {
  const policy = documentPolicy(dist);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    onRequest(path);
    const headers = { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { origin } = await serveDist(resolve(process.argv[2]));
  console.log(origin);
}
