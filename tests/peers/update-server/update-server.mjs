// An HTTPS file server on 127.0.0.1 for the updater's tests under Wine, whose programs cannot run
// one of their own: it serves the files under UPDATE_ROOT read-only (tests write their manifest,
// signature and release there), with the certificate TLS_CERT and key TLS_KEY.
// Prints "ready https://127.0.0.1:PORT" on its own line once it listens (UPDATE_PORT, else any).
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

const root = path.resolve(process.env.UPDATE_ROOT);
const server = https.createServer(
  { cert: fs.readFileSync(process.env.TLS_CERT), key: fs.readFileSync(process.env.TLS_KEY) },
  (req, res) => {
    const wanted = path.resolve(root, '.' + decodeURIComponent(new URL(req.url, 'https://x').pathname));
    if (req.method !== 'GET' || !wanted.startsWith(root + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(wanted, (error, body) => {
      if (error) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length }).end(body);
    });
  },
);
await new Promise((resolve) => server.listen(Number(process.env.UPDATE_PORT ?? 0), '127.0.0.1', resolve));
console.log(`ready https://127.0.0.1:${server.address().port}`);
