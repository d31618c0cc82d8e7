// The account service for the sign-in tests, on node's oidc-provider: the
// OpenID provider under /api/auth (discovery, key set, authorization, token
// and revocation) for the public native client "torvelane-desktop" with PKCE
// S256 and refresh tokens rotated on every use, its ID tokens signed with an
// Ed25519 key made at start; the login and consent pages a browser fills in
// (any account name signs in); and the account service's link beside it,
// which names the account of a verified ID token's subject.
//
// Usage: node server.mjs <node_modules folder> <state folder>
// The state folder holds cert.pem and key.pem (the TLS identity of
// 127.0.0.1); the chosen port is written to its "port" file once the server
// listens. The server ends when the process that started it has gone.
//
// Test controls, beside the service:
//   GET  /test/refresh-token?token=…  {"active":true|false}
//   POST /test/profile  subject, display_name, email, photo_url (a form)
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, stateDir] = process.argv.slice(2);
if (!modules || !stateDir) {
  console.error('usage: node server.mjs <node_modules folder> <state folder>');
  process.exit(2);
}
// oidc-provider 9 relies on URL.parse and on loading ES modules with
// require, which node has from 20.19 on.
const [major, minor] = process.versions.node.split('.').map(Number);
if (major < 20 || (major === 20 && minor < 19)) {
  console.error(`node ${process.versions.node} is too old for oidc-provider 9; 20.19 or later is needed`);
  process.exit(2);
}
const requireFrom = createRequire(path.join(modules, 'resolve-from-here.js'));
const { default: Provider } = await import(pathToFileURL(requireFrom.resolve('oidc-provider')).href);

const CLIENT_ID = 'torvelane-desktop';
const MOUNT = '/api/auth';
const LOGIN = '/login/';
const BODY_LIMIT = 65536;

const signingKey = crypto.generateKeyPairSync('ed25519');
const signingJwk = { ...signingKey.privateKey.export({ format: 'jwk' }), kid: 'provider-ed25519-1', use: 'sig' };
const profiles = new Map();

function send(res, status, type, body) {
  res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(body), 'cache-control': 'no-store' });
  res.end(body);
}
const sendJson = (res, status, value) => send(res, status, 'application/json', JSON.stringify(value));

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// The subject of an ID token this provider signed for the client, or null.
function verifiedSubject(idToken, issuer) {
  const parts = typeof idToken === 'string' ? idToken.split('.') : [];
  if (parts.length !== 3) return null;
  try {
    const header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    if (header.alg !== 'EdDSA' || header.kid !== signingJwk.kid) return null;
    const signed = Buffer.from(`${parts[0]}.${parts[1]}`);
    if (!crypto.verify(null, signed, signingKey.publicKey, Buffer.from(parts[2], 'base64url'))) return null;
    const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    const audience = Array.isArray(claims.aud) ? claims.aud : [claims.aud];
    if (claims.iss !== issuer || !audience.includes(CLIENT_ID)) return null;
    if (typeof claims.exp !== 'number' || claims.exp <= Date.now() / 1000) return null;
    return typeof claims.sub === 'string' ? claims.sub : null;
  } catch {
    return null;
  }
}

function interactionPage(uid, prompt) {
  const form = prompt === 'login'
    ? `<form method="post" action="${LOGIN}${uid}/login"><input name="login" required><button>Sign in</button></form>`
    : `<form method="post" action="${LOGIN}${uid}/confirm"><button>Allow</button></form>
<form method="post" action="${LOGIN}${uid}/abort"><button>Deny</button></form>`;
  return `<!DOCTYPE html><html><head><title>${escapeHtml(prompt)}</title></head><body>${form}</body></html>`;
}

// The consent a user gives on the page: every scope and claim asked for,
// offline access left out when the form says "offline_access=no".
async function grantConsent(provider, interaction, form) {
  const { prompt: { details }, params, session: { accountId } } = interaction;
  const grant = interaction.grantId
    ? await provider.Grant.find(interaction.grantId)
    : new provider.Grant({ accountId, clientId: params.client_id });
  if (details.missingOIDCScope) {
    const refused = form.get('offline_access') === 'no' ? ['offline_access'] : [];
    grant.addOIDCScope(details.missingOIDCScope.filter((scope) => !refused.includes(scope)).join(' '));
    if (refused.length) grant.rejectOIDCScope(refused.join(' '));
  }
  if (details.missingOIDCClaims) grant.addOIDCClaims(details.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(details.missingResourceScopes ?? {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  const grantId = await grant.save();
  return interaction.grantId ? {} : { grantId };
}

async function interaction(provider, req, res, rest) {
  const [uid, action] = rest.split('/');
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) return send(res, 400, 'text/plain', 'interaction mismatch');
  if (req.method === 'GET' && action === undefined) {
    return send(res, 200, 'text/html; charset=utf-8', interactionPage(uid, details.prompt.name));
  }
  if (req.method !== 'POST') return send(res, 405, 'text/plain', 'method not allowed');
  const form = new URLSearchParams(await readBody(req));
  if (action === 'login' && details.prompt.name === 'login' && form.get('login')) {
    return provider.interactionFinished(req, res, { login: { accountId: form.get('login') } },
                                        { mergeWithLastSubmission: false });
  }
  if (action === 'confirm' && details.prompt.name === 'consent') {
    const consent = await grantConsent(provider, details, form);
    return provider.interactionFinished(req, res, { consent }, { mergeWithLastSubmission: true });
  }
  if (action === 'abort') {
    return provider.interactionFinished(req, res,
                                        { error: 'access_denied', error_description: 'the user declined' },
                                        { mergeWithLastSubmission: false });
  }
  return send(res, 400, 'text/plain', 'unexpected interaction step');
}

async function link(issuer, req, res) {
  if (req.method !== 'POST') return send(res, 405, 'text/plain', 'method not allowed');
  let body;
  try {
    body = JSON.parse(await readBody(req));
  } catch {
    return sendJson(res, 400, { error: 'invalid_request' });
  }
  const subject = verifiedSubject(body?.id_token, issuer);
  if (subject === null || subject !== body.subject) return sendJson(res, 401, { error: 'invalid_token' });
  const profile = profiles.get(subject) ?? {
    display_name: `Test ${subject}`, email: `${subject}@example.test`, photo_url: '',
  };
  return sendJson(res, 200, { account_id: `acct-${subject}`, ...profile });
}

async function controls(provider, req, res, url) {
  if (url.pathname === '/test/refresh-token' && req.method === 'GET') {
    const token = await provider.RefreshToken.find(url.searchParams.get('token') ?? '');
    const grant = token ? await provider.Grant.find(token.grantId) : undefined;
    return sendJson(res, 200, { active: Boolean(token?.isValid && grant) });
  }
  if (url.pathname === '/test/profile' && req.method === 'POST') {
    const form = new URLSearchParams(await readBody(req));
    const field = (name) => form.get(name) ?? '';
    profiles.set(field('subject'), { display_name: field('display_name'), email: field('email'), photo_url: field('photo_url') });
    return sendJson(res, 200, {});
  }
  return send(res, 404, 'text/plain', 'not found');
}

const server = https.createServer({
  cert: fs.readFileSync(path.join(stateDir, 'cert.pem')),
  key: fs.readFileSync(path.join(stateDir, 'key.pem')),
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();
const issuer = `https://127.0.0.1:${port}${MOUNT}`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: CLIENT_ID,
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    // The port of a loopback redirect is the client's choice (RFC 8252).
    redirect_uris: ['http://127.0.0.1/callback'],
    id_token_signed_response_alg: 'EdDSA',
  }],
  jwks: { keys: [signingJwk] },
  enabledJWA: { idTokenSigningAlgValues: ['EdDSA'] },
  scopes: ['openid', 'offline_access'],
  pkce: { required: () => true },
  rotateRefreshToken: () => true,
  features: { devInteractions: { enabled: false }, revocation: { enabled: true } },
  interactions: { url: (ctx, found) => `${LOGIN}${found.uid}` },
  cookies: { keys: [crypto.randomBytes(32).toString('base64url')] },
  findAccount: (ctx, sub) => ({ accountId: sub, claims: () => ({ sub }) }),
});
provider.on('server_error', (ctx, error) => console.error('provider error:', error));
const providerCallback = provider.callback();

server.on('request', (req, res) => {
  const url = new URL(req.url, issuer);
  const fail = (error) => {
    console.error(`${req.method} ${url.pathname}:`, error);
    if (!res.headersSent) send(res, 500, 'text/plain', 'server error');
  };
  try {
    if (url.pathname === MOUNT || url.pathname.startsWith(`${MOUNT}/`)) {
      // Mounted as a prefix: the provider sees the rest, and finds its mount
      // point from the original address.
      req.originalUrl = req.url;
      req.url = req.url.slice(MOUNT.length) || '/';
      return providerCallback(req, res);
    }
    if (url.pathname.startsWith(LOGIN)) {
      return interaction(provider, req, res, url.pathname.slice(LOGIN.length)).catch(fail);
    }
    if (url.pathname === '/api/torvelane/link') return link(issuer, req, res).catch(fail);
    if (url.pathname.startsWith('/test/')) return controls(provider, req, res, url).catch(fail);
    return send(res, 404, 'text/plain', 'not found');
  } catch (error) {
    return fail(error);
  }
});

const portFile = path.join(stateDir, 'port');
fs.writeFileSync(`${portFile}.part`, `${port}\n`);
fs.renameSync(`${portFile}.part`, portFile);

// A test that dies without stopping the server must not leave it running.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();
