// An OAuth 2 / OpenID issuer on 127.0.0.1 for the sign-in tests: oidc-provider at the real paths,
// the public client "vistrel-desktop" with PKCE, refresh tokens, the `resource` indicator, and a
// scripted login and consent so a plain HTTP client can play the browser.
//
// usage: node issuer.mjs   (environment: ISSUER_PORT, default 0 = any free port;
//                           ACCESS_TOKEN_TTL seconds, default 3600;
//                           ISSUER_STATE, a file that keeps grants and tokens across restarts,
//                           so a refresh token outlives the issuer; unset: all in memory)
// Prints "ready http://127.0.0.1:PORT" on its own line once it listens.
// A token is revoked at the issuer with a form POST to /token/revocation (token=..., client_id=
// vistrel-desktop): a revoked refresh token ends its whole grant, so a later refresh with it is
// refused with invalid_grant.
// Two accounts: "user-123" (Ada Lovelace), who every sign-in is until told otherwise, and "user-456"
// (Grace Hopper). A POST to /_test/account with {"sub": ...} names the account the next sign-ins
// are; an unknown sub is refused with 404.
import fs from 'node:fs';
import http from 'node:http';
import Provider, { errors } from 'oidc-provider';
import express from 'express';

const RESOURCE = process.env.RESOURCE ?? 'https://zelvane.com/api';
const ACCESS_TOKEN_TTL = Number(process.env.ACCESS_TOKEN_TTL ?? 3600);
const ACCOUNTS = {
  'user-123': { sub: 'user-123', email: 'ada@example.test', email_verified: true, name: 'Ada Lovelace' },
  'user-456': { sub: 'user-456', email: 'grace@example.test', email_verified: true, name: 'Grace Hopper' },
};
let signingIn = 'user-123';

// oidc-provider's storage in one JSON file, rewritten whole on every change (a handful of records).
const STATE = process.env.ISSUER_STATE;
let records = {};
if (STATE && fs.existsSync(STATE)) records = JSON.parse(fs.readFileSync(STATE, 'utf8'));
const save = () => {
  const now = Date.now();
  for (const [key, record] of Object.entries(records)) if (record.expiresAt && record.expiresAt < now) delete records[key];
  fs.writeFileSync(`${STATE}.new`, JSON.stringify(records));
  fs.renameSync(`${STATE}.new`, STATE);
};
class FileAdapter {
  constructor(name) { this.name = name; }
  key(id) { return `${this.name}:${id}`; }
  async upsert(id, payload, expiresIn) {
    records[this.key(id)] = { payload, expiresAt: expiresIn ? Date.now() + expiresIn * 1000 : undefined };
    save();
  }
  async find(id) {
    const record = records[this.key(id)];
    if (!record || (record.expiresAt && record.expiresAt < Date.now())) return undefined;
    return record.payload;
  }
  async findByUid(uid) {
    const found = Object.entries(records).find(([key, r]) => key.startsWith(`${this.name}:`) && r.payload.uid === uid);
    return found ? this.find(found[0].slice(this.name.length + 1)) : undefined;
  }
  async findByUserCode(userCode) {
    const found = Object.entries(records).find(([key, r]) => key.startsWith(`${this.name}:`) && r.payload.userCode === userCode);
    return found ? this.find(found[0].slice(this.name.length + 1)) : undefined;
  }
  async consume(id) {
    const record = records[this.key(id)];
    if (record) { record.payload.consumed = Math.floor(Date.now() / 1000); save(); }
  }
  async destroy(id) { delete records[this.key(id)]; save(); }
  async revokeByGrantId(grantId) {
    for (const [key, r] of Object.entries(records)) if (r.payload.grantId === grantId) delete records[key];
    save();
  }
}

const app = express();
const server = http.createServer(app);
await new Promise((resolve) => server.listen(Number(process.env.ISSUER_PORT ?? 0), '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const provider = new Provider(origin, {
  ...(STATE ? { adapter: FileAdapter } : {}),
  clients: [{
    client_id: 'vistrel-desktop',
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    // A native client's loopback redirect matches on any port.
    redirect_uris: ['http://127.0.0.1/callback'],
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
  }],
  routes: { authorization: '/api/auth/oauth2/authorize', token: '/api/auth/oauth2/token' },
  scopes: ['openid', 'profile', 'email', 'offline_access'],
  claims: { openid: ['sub'], profile: ['name'], email: ['email', 'email_verified'] },
  // Put email and name into the id_token of the code flow, not only into userinfo.
  conformIdTokenClaims: false,
  // The client sends no prompt=consent, so offline_access would otherwise give no refresh token.
  issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
  findAccount: async (_ctx, sub) => ({ accountId: sub, claims: async () => ({ ...(ACCOUNTS[sub] ?? {}), sub }) }),
  interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
  ttl: { AccessToken: ACCESS_TOKEN_TTL },
  features: {
    devInteractions: { enabled: false },
    // The public client may revoke its own tokens, as a user who ends the sign-in elsewhere does.
    revocation: { enabled: true, allowedPolicy: async (_ctx, client, token) => token.clientId === client.clientId },
    resourceIndicators: {
      enabled: true,
      defaultResource: async () => RESOURCE,
      useGrantedResource: async () => true,
      getResourceServerInfo: async (_ctx, indicator) => {
        if (indicator !== RESOURCE) throw new errors.InvalidTarget();
        return { scope: 'api', audience: RESOURCE, accessTokenFormat: 'jwt', accessTokenTTL: ACCESS_TOKEN_TTL };
      },
    },
  },
});
provider.on('grant.error', (_ctx, error) => console.error(`grant.error: ${error.error_detail ?? error.message}`));

app.post('/_test/account', express.json(), (req, res) => {
  const sub = req.body?.sub;
  if (!ACCOUNTS[sub]) return res.status(404).json({ error: 'unknown account' });
  signingIn = sub;
  res.json({ sub });
});

// Scripted login and consent: no page, no form.
app.get('/interaction/:uid', async (req, res, next) => {
  try {
    const { prompt, params, session, grantId } = await provider.interactionDetails(req, res);
    if (prompt.name === 'login') {
      return await provider.interactionFinished(req, res, { login: { accountId: signingIn } },
        { mergeWithLastSubmission: false });
    }
    const grant = grantId ? await provider.Grant.find(grantId)
      : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
    const details = prompt.details;
    if (details.missingOIDCScope) grant.addOIDCScope(details.missingOIDCScope.join(' '));
    if (details.missingOIDCClaims) grant.addOIDCClaims(details.missingOIDCClaims);
    if (details.missingResourceScopes) {
      for (const [indicator, scopes] of Object.entries(details.missingResourceScopes)) {
        grant.addResourceScope(indicator, scopes.join(' '));
      }
    }
    return await provider.interactionFinished(req, res, { consent: { grantId: await grant.save() } },
      { mergeWithLastSubmission: true });
  } catch (error) {
    next(error);
  }
});
app.use(provider.callback());

process.on('SIGTERM', () => server.close(() => process.exit(0)));
console.log(`ready ${origin}`);
