// Browser tests of the built page (ui/dist) in Debian's Chromium, headless, with a fake bridge.
// Serves dist on 127.0.0.1, walks every screen in every theme, writes screenshots to
// ui/test-results/, and checks that the window (the viewport, resized by the fake resize_window)
// follows the card. Run: node tests/browser/run.mjs [name-filter]
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { serveDist } from '../serve-dist.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '../..');
const dist = join(ui, 'dist');
const shots = join(ui, 'test-results');
const filter = process.argv[2] ?? '';

if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run npm run build first');
  process.exit(1);
}
mkdirSync(shots, { recursive: true });

// ---- page server: the build, with unknown paths answered by the document ------------------------
const fontRequests = [];
const { server, origin } = await serveDist(dist, (path) => {
  if (path.endsWith('.woff2')) fontRequests.push(path);
});

// ---- browser ------------------------------------------------------------------------------------
const profile = mkdtempSync(join(tmpdir(), 'vx-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  viewport: { width: 400, height: 676 },
});
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

/** Opens the page with a scenario; resize_window resizes the viewport like the real window. */
async function open(scenario = {}, { keepStorage = false } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 400, height: 676 });
  await page.exposeFunction('__vxResize', (width, height) => page.setViewportSize({ width, height }));
  await page.addInitScript(
    ({ scenario, keepStorage }) => {
      if (!keepStorage) window.localStorage.clear();
      window.__VX_SCENARIO__ = scenario;
    },
    { scenario, keepStorage },
  );
  await page.addInitScript(fakeBridge);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text())) errors.push(m.text());
  });
  page.errors = errors;
  await page.goto(origin + '/');
  return page;
}

/** Waits until the viewport is the card plus its 8 px margin, and gives the card's box. */
async function windowFollowsCard(page) {
  await page.waitForFunction(
    () => {
      const c = document.querySelector('[data-testid="window-card"]');
      if (!c) return false;
      const r = c.getBoundingClientRect();
      const h = Math.min(Math.ceil(r.height), 640);
      return innerWidth === r.width + 16 && innerHeight === h + 16;
    },
    null,
    { timeout: 30_000, polling: 'raf' },
  );
  return page.evaluate(() => {
    const c = document.querySelector('[data-testid="window-card"]');
    const r = c.getBoundingClientRect();
    return { card: { x: r.x, y: r.y, width: r.width, height: r.height }, window: { width: innerWidth, height: innerHeight } };
  });
}

const calls = (page, cmd) => page.evaluate((cmd) => window.__vxCalls.filter((c) => !cmd || c.cmd === cmd), cmd);

async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  // Animations would make the pictures differ run to run.
  await page.screenshot({ path: join(shots, `${name}.png`), animations: 'disabled', omitBackground: true });
}

// ---- tests ----------------------------------------------------------------------------------------
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const sessions = [
  { id: 'a', task: 'Reconcile March invoices', state: 'Submitted', duration_ms: 754_200, uploaded: true, upload_failed: false },
  { id: 'b', task: 'Update supplier records in the procurement portal', state: 'Submitted', duration_ms: 59_949, uploaded: false, upload_failed: false },
  { id: 'c', task: 'Export quarterly report', state: 'Submitted', duration_ms: 119_450, uploaded: false, upload_failed: true },
  { id: 'd', task: '2026-12-16 09:05', state: 'Stopped', duration_ms: 4_300, uploaded: false, upload_failed: false },
];
const update = { rid: 1, currentVersion: '0.1.1-beta.8', version: '1.2.0', date: null, body: null, rawJson: {} };
const notGranted = { screen_recording: false, accessibility: true, microphone: false };

const byText = (page, text) => page.getByText(text, { exact: true });

// Each screen: how to reach it, and the card width it must have.
const screens = {
  loading: { scenario: { auth_status: { hold: true } }, reach: async (p) => p.getByTestId('loading').waitFor(), width: 344 },
  signin: { scenario: { auth_status: { answer: null } }, reach: (p) => byText(p, 'Continue with Zelvane').waitFor(), width: 344 },
  'signin-error': {
    scenario: { auth_status: { answer: null }, login: { error: 'sign-in timed out (no callback within 5 minutes)' } },
    reach: async (p) => {
      await byText(p, 'Continue with Zelvane').click();
      await byText(p, 'Sign-in failed: sign-in timed out (no callback within 5 minutes)').waitFor();
    },
    width: 344,
  },
  permissions: {
    scenario: { permission_status: { answer: notGranted }, request_permission: { error: 'could not open System Settings: no handler' } },
    reach: async (p) => {
      await byText(p, "Let's set up permissions").waitFor();
      await p.getByTestId('permission-screen').getByRole('button', { name: 'Allow' }).click();
      await byText(p, 'Enabled Screen Recording? Quit and reopen Zelvane to apply it.').waitFor();
    },
    width: 344,
  },
  'permissions-granted': {
    scenario: {},
    reach: async (p) => {
      await p.getByRole('textbox', { name: 'Name' }).waitFor();
      await p.getByRole('button', { name: 'Account menu' }).click();
      await p.getByRole('menuitem', { name: 'Permissions' }).click();
      await byText(p, 'All set — you can start recording.').waitFor();
    },
    width: 344,
  },
  'recorder-empty': { scenario: {}, reach: (p) => byText(p, 'No sessions yet').waitFor(), width: 344 },
  'recorder-sessions': {
    scenario: { list_sessions: { answer: sessions }, 'plugin:updater|check': { answer: update } },
    reach: async (p) => {
      await byText(p, 'Update available').waitFor();
      await byText(p, 'Export quarterly report').waitFor();
    },
    width: 344,
  },
  'recorder-focused': {
    scenario: { retry_failed_uploads: { error: 'sqlite error: database is locked' }, list_sessions: { answer: sessions.slice(2) } },
    reach: async (p) => {
      await p.getByRole('button', { name: 'Retry' }).click();
      await byText(p, 'Retry failed: sqlite error: database is locked').waitFor();
      await p.getByRole('textbox', { name: 'Name' }).click();
    },
    width: 344,
  },
  'account-menu': {
    scenario: {},
    reach: async (p) => {
      await p.getByRole('button', { name: 'Account menu' }).click();
      await p.getByRole('menu').waitFor();
    },
    width: 344,
  },
  starting: {
    scenario: { start_recording: { hold: true } },
    reach: async (p) => {
      await p.getByRole('button', { name: 'Record' }).click();
      await byText(p, 'Starting recording…').waitFor();
    },
    width: 344,
  },
  recording: {
    scenario: {},
    reach: async (p) => {
      await p.getByRole('textbox', { name: 'Name' }).fill('Reconcile March invoices');
      await p.getByRole('button', { name: 'Record' }).click();
      await p.getByRole('button', { name: 'Stop' }).waitFor();
    },
    width: 300,
  },
  // The program ended the recording on its own: the page leaves the clock at its next look and
  // shows the reason the session carries.
  'recording-stopped-by-program': {
    scenario: {},
    reach: async (p) => {
      await p.getByRole('button', { name: 'Record' }).click();
      await p.getByRole('button', { name: 'Stop' }).waitFor();
      await p.evaluate(() => {
        window.__vxSet('list_sessions', {
          answer: [
            {
              id: '3f0b7a8e-1c2d-4e5f-8a9b-0c1d2e3f4a5b',
              task: 'Reconcile March invoices',
              state: 'Submitted',
              duration_ms: 754_200,
              uploaded: false,
              upload_failed: false,
              stop_reason:
                'Recording stopped: only 300 MiB left free on the disk that holds your recordings, and at least 512 MiB are needed to keep recording. What was recorded until then is saved and submitted for upload.',
            },
          ],
        });
        window.__vxSet('recording_state', { answer: 'idle' });
      });
      await p.getByRole('button', { name: 'Record' }).waitFor({ timeout: 5000 });
      await p.getByText(/^Recording stopped: only 300 MiB left free/).waitFor();
    },
    width: 344,
  },
  'recording-stop-failed': {
    scenario: { recording_state: { answer: 'recording' }, stop_recording: { error: 'submit failed: signed in but could not resolve user id for upload; try signing out and back in' } },
    reach: async (p) => {
      await p.getByRole('button', { name: 'Stop' }).click();
      await p.getByTestId('error-line').waitFor();
    },
    width: 300,
  },
  saving: {
    scenario: { recording_state: { answer: 'recording' }, stop_recording: { hold: true } },
    reach: async (p) => {
      await p.getByRole('button', { name: 'Stop' }).click();
      await byText(p, 'Saving recording…').waitFor();
    },
    width: 344,
  },
  settings: {
    scenario: {},
    reach: async (p) => {
      await p.getByRole('button', { name: 'Account menu' }).click();
      await p.getByRole('menuitem', { name: 'Settings' }).click();
      await byText(p, 'Appearance').waitFor();
    },
    width: 344,
  },
  offline: {
    scenario: {},
    reach: async (p) => {
      await p.getByRole('textbox', { name: 'Name' }).waitFor();
      await p.context().setOffline(true);
      await byText(p, 'You are offline').waitFor();
    },
    after: (p) => p.context().setOffline(false),
    width: 344,
  },
};

const surfaces = { cream: 'rgb(255, 255, 240)', white: 'rgb(255, 255, 255)', dark: 'rgb(24, 24, 29)' };
for (const theme of ['cream', 'white', 'dark']) {
  for (const [name, s] of Object.entries(screens)) {
    test(`${theme}/${name}`, async () => {
      const page = await open({ get_theme: { answer: theme }, ...s.scenario });
      try {
        await s.reach(page);
        await page.waitForFunction(
          (bg) => document.querySelector('[data-testid="window-card"]')?.style.background === bg,
          surfaces[theme],
        );
        const box = await windowFollowsCard(page);
        assert.equal(box.card.width, s.width, 'card width');
        assert.equal(box.card.x, 8, 'left margin');
        assert.equal(box.card.y, 8, 'top margin');
        assert.ok(box.card.height <= 640, 'card at most 640 high');
        await shot(page, `${theme}-${name}`);
        assert.deepEqual(page.errors, []);
      } finally {
        await s.after?.(page);
        await page.close();
      }
    });
  }
}

test('the window follows the card from screen to screen and never locks to its own height', async () => {
  const many = Array.from({ length: 14 }, (_, i) => ({ ...sessions[i % 4], id: `s${i}`, task: `Task number ${i + 1}` }));
  const page = await open({ auth_status: { answer: null } });
  try {
    await byText(page, 'Continue with Zelvane').waitFor();
    const signin = await windowFollowsCard(page);
    assert.equal(signin.window.width, 360);

    // A taller screen must grow the window, a shorter one shrink it.
    await page.evaluate((many) => window.__vxSet('list_sessions', { answer: many }), many);
    await byText(page, 'Continue with Zelvane').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="session-count"]')?.textContent === '14');
    const tall = await windowFollowsCard(page);
    assert.deepEqual(tall.window, { width: 360, height: 656 });
    assert.equal(tall.card.height, 640);
    const scrolls = await page.getByTestId('card-body').evaluate((b) => b.scrollHeight > b.clientHeight);
    assert.ok(scrolls, 'the body scrolls beyond 640');

    const before = (await calls(page, 'resize_window')).length;
    await page.evaluate((more) => window.__vxSet('list_sessions', { answer: more }), [...many, ...many]);
    await page.waitForFunction(() => document.querySelector('[data-testid="session-count"]')?.textContent === '28', null, { timeout: 30_000 });
    assert.equal((await calls(page, 'resize_window')).length, before, 'content growing inside a full card sends nothing');

    await page.getByRole('button', { name: 'Account menu' }).click();
    await page.getByRole('menuitem', { name: 'Settings' }).click();
    const settings = await windowFollowsCard(page);
    assert.ok(settings.window.height < 656 && settings.window.height === Math.ceil(settings.card.height) + 16);

    await page.getByRole('button', { name: 'Back' }).click();
    await page.evaluate(() => window.__vxSet('list_sessions', { answer: [] }));
    await page.getByRole('button', { name: 'Record' }).click();
    const rec = await windowFollowsCard(page);
    assert.equal(rec.window.width, 316);
    await page.getByRole('button', { name: 'Stop' }).click();
    await byText(page, 'No sessions yet').waitFor();
    const idle = await windowFollowsCard(page);
    assert.equal(idle.window.width, 360);
    assert.ok(idle.window.height < 656);

    // The widths the window went through, in order: the start overlay on 360, the recording
    // screen's 316 once Record succeeded, the save overlay on 360.
    const widths = (await calls(page, 'resize_window')).map((c) => c.args.width);
    const runs = widths.filter((w, i) => i === 0 || w !== widths[i - 1]);
    assert.deepEqual(runs, [360, 316, 360]);
  } finally {
    await page.close();
  }
});

test('a long list keeps only the rows in view in the document; scrolling, focus and Retry reach every row', async () => {
  const n = 10_000;
  const failed = new Set([1, 5000, n - 1]);
  const long = Array.from({ length: n }, (_, i) => ({
    id: `s${i}`,
    task: `Task ${i}`,
    state: 'Submitted',
    duration_ms: 1000 * i,
    uploaded: !failed.has(i),
    upload_failed: failed.has(i),
  }));
  const page = await open({ list_sessions: { answer: long } });
  try {
    await page.waitForFunction((n) => document.querySelector('[data-testid="session-count"]')?.textContent === String(n), n);
    const drawn = () => page.getByTestId('session-row').count();
    const first = await drawn();
    assert.ok(first > 3 && first <= 30, `rows in the document: ${first}`);

    // The first Retry takes the focus by keyboard; it stays focused and in the document through a scroll.
    await page.getByRole('button', { name: 'Record' }).focus();
    await page.keyboard.press('Tab');
    const focusedTask = () =>
      page.evaluate(() => document.activeElement?.closest('[data-testid="session-row"]')?.querySelector('span')?.textContent ?? null);
    assert.equal(await focusedTask(), 'Task 1');
    await page.getByTestId('card-body').evaluate((b) => b.scrollTo(0, b.scrollHeight / 2));
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="session-row"]')].some((r) => r.textContent.startsWith('Task 50')));
    assert.equal(await focusedTask(), 'Task 1');
    assert.ok((await drawn()) <= 31);

    // Tab goes on to the next Retry, far below, and Enter on it retries that session.
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="session-row"]')?.textContent.startsWith('Task 5000'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__vxCalls.some((c) => c.cmd === 'retry_failed_uploads'));
    assert.deepEqual((await calls(page, 'retry_failed_uploads')).map((c) => c.args), [{ sessionId: 's5000' }]);

    // Scrolled to the end, the last row is there, in its place after the one before it.
    await page.getByTestId('card-body').evaluate((b) => b.scrollTo(0, b.scrollHeight));
    const last = page.getByTestId('session-row').filter({ hasText: `Task ${n - 1}` });
    await last.waitFor();
    const [before, end] = await Promise.all([
      page.getByTestId('session-row').filter({ hasText: `Task ${n - 2}` }).boundingBox(),
      last.boundingBox(),
    ]);
    assert.ok(before && end && end.y > before.y, 'rows in their order');
    assert.ok((await drawn()) <= 31);
    await last.getByRole('button', { name: 'Retry' }).click();
    await page.waitForFunction(() => window.__vxCalls.filter((c) => c.cmd === 'retry_failed_uploads').length === 2);
    assert.deepEqual((await calls(page, 'retry_failed_uploads')).at(-1).args, { sessionId: `s${n - 1}` });
    await shot(page, 'recorder-long-list-end');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

// The start overlay is on the 344 px card, so the window is 360 px wide while starting; only a
// successful Record narrows it to 316, and a failed one leaves it as it was.
for (const theme of ['cream', 'dark']) {
  test(`${theme}: the start is on the wide card and only a successful Record narrows the window`, async () => {
    const page = await open({ get_theme: { answer: theme }, start_recording: { hold: true } });
    try {
      await page.getByRole('button', { name: 'Record' }).click();
      await byText(page, 'Starting recording…').waitFor();
      const starting = await windowFollowsCard(page);
      assert.equal(starting.card.width, 344);
      assert.equal(starting.window.width, 360);
      const inside = await page.evaluate(() =>
        [...document.querySelectorAll('[data-testid="window-card"] *')].every((e) => {
          const r = e.getBoundingClientRect();
          return r.width === 0 || (r.left >= 8 && r.right <= innerWidth - 8 && r.top >= 8 && r.bottom <= innerHeight - 8);
        }),
      );
      assert.ok(inside, 'every part of the starting view lies inside the card');
      await page.evaluate(() => window.__vxRelease('start_recording', 'session-1'));
      await page.getByRole('button', { name: 'Stop' }).waitFor();
      const recording = await windowFollowsCard(page);
      assert.equal(recording.window.width, 316);
    } finally {
      await page.close();
    }
  });
}

test('a failed Record leaves the window 360 px wide', async () => {
  const page = await open({ start_recording: { error: 'no screen to record' } });
  try {
    await page.getByRole('button', { name: 'Record' }).click();
    await page.getByTestId('error-line').waitFor();
    const after = await windowFollowsCard(page);
    assert.equal(after.window.width, 360);
    const widths = (await calls(page, 'resize_window')).map((c) => c.args.width);
    assert.deepEqual([...new Set(widths)], [360], 'no other width was ever asked for');
  } finally {
    await page.close();
  }
});

test('fonts, selection, typing, transparency and colour scheme', async () => {
  const page = await open({ get_theme: { answer: 'dark' } });
  try {
    const input = page.getByRole('textbox', { name: 'Name' });
    await input.fill('');
    await input.pressSequentially('Typed by hand');
    assert.equal(await input.inputValue(), 'Typed by hand');

    await byText(page, 'Recorded sessions').dblclick();
    await byText(page, 'No sessions yet').dblclick();
    assert.equal(await page.evaluate(() => String(window.getSelection())), '', 'nothing on the page is selectable');

    await page.evaluate(() => document.fonts.ready);
    const fonts = await page.evaluate(() => ({
      sans: document.fonts.check("500 14px 'Geist Variable'"),
      mono: document.fonts.check("11px 'Geist Mono Variable'"),
      loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
    }));
    assert.ok(fonts.sans && fonts.mono, 'both families available');
    assert.ok(fonts.loaded.includes('Geist Variable') && fonts.loaded.includes('Geist Mono Variable'), `loaded: ${fonts.loaded}`);
    assert.ok(fontRequests.some((p) => /geist-latin-wght-normal-[\w-]{8}\.woff2$/.test(p)), 'latin sans file fetched');

    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'light');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');

    // Outside the card nothing is painted: the corner pixel of a transparent screenshot is clear.
    const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: 4, height: 4 } });
    const alpha = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = 4;
      c.height = 4;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(1, 1, 1, 1).data[3];
    }, png.toString('base64'));
    assert.equal(alpha, 0);

    const cursor = await page.getByTestId('app-header').evaluate((h) => getComputedStyle(h).cursor);
    assert.equal(cursor, 'default');
    assert.equal(await page.getByTestId('app-header').getAttribute('data-vx-drag-region'), 'true');
  } finally {
    await page.close();
  }
});

test('the chosen theme survives a reload through local storage when the program has none', async () => {
  const page = await open({ get_theme: { answer: null } });
  try {
    await page.getByRole('button', { name: 'Account menu' }).click();
    await page.getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('radio', { name: 'Charcoal Dark' }).click();
    assert.deepEqual((await calls(page, 'set_theme')).map((c) => c.args), [{ theme: 'dark' }]);
    await page.close();
    const again = await open({ get_theme: { answer: null } }, { keepStorage: true });
    await again.getByRole('textbox', { name: 'Name' }).waitFor();
    await again.waitForFunction(() => document.querySelector('[data-testid="window-card"]').style.background === 'rgb(24, 24, 29)');
    await again.close();
  } catch (e) {
    await page.close().catch(() => {});
    throw e;
  }
});

test('the build is one document, one script, one style sheet and the eleven normal-style font files', async () => {
  const files = readdirSync(join(dist, 'assets')).sort();
  const scripts = files.filter((f) => /^index-[\w-]{8}\.js$/.test(f));
  const sheets = files.filter((f) => /^index-[\w-]{8}\.css$/.test(f));
  assert.equal(scripts.length, 1);
  assert.equal(sheets.length, 1);
  assert.equal(files.length, 13);
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  assert.ok(html.includes(`<script type="module" crossorigin src="/assets/${scripts[0]}"></script>`));
  assert.ok(html.includes(`<link rel="stylesheet" crossorigin href="/assets/${sheets[0]}">`));
  assert.ok(!/<script>|<style>/.test(html), 'no inline script or style');
  const css = readFileSync(join(dist, 'assets', sheets[0]), 'utf8');
  const faces = [...css.matchAll(/font-family:([^;]+);[^}]*src:url\(\/assets\/([\w-]+)-wght-normal-[\w-]{8}\.woff2\)format\("woff2-variations"\)/g)].map(
    (m) => `${m[1].replace(/["']/g, '')}/${m[2]}`,
  );
  assert.deepEqual(faces, [
    'Geist Variable/geist-cyrillic-ext',
    'Geist Variable/geist-cyrillic',
    'Geist Variable/geist-vietnamese',
    'Geist Variable/geist-latin-ext',
    'Geist Variable/geist-latin',
    'Geist Mono Variable/geist-mono-cyrillic-ext',
    'Geist Mono Variable/geist-mono-cyrillic',
    'Geist Mono Variable/geist-mono-symbols2',
    'Geist Mono Variable/geist-mono-vietnamese',
    'Geist Mono Variable/geist-mono-latin-ext',
    'Geist Mono Variable/geist-mono-latin',
  ]);
  assert.equal((css.match(/font-weight:100 900/g) ?? []).length, 11);
  assert.equal((css.match(/font-display:swap/g) ?? []).length, 11);
  assert.ok(!css.includes('italic'));
  for (const f of files.filter((f) => f.endsWith('.woff2'))) assert.ok(css.includes(`/assets/${f}`), `${f} is named by the style sheet`);
});

test('the page runs under the program\'s content security policy', async () => {
  const page = await open({ list_sessions: { answer: sessions } });
  try {
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
    });
    await byText(page, 'Export quarterly report').waitFor();
    const header = await page.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'));
    assert.match(header, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
    await page.getByRole('button', { name: 'Account menu' }).click();
    await page.getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('radio', { name: 'Cream' }).click();
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('unknown paths answer the document', async () => {
  const page = await open();
  try {
    await page.goto(origin + '/settings');
    await page.getByRole('textbox', { name: 'Name' }).waitFor();
  } finally {
    await page.close();
  }
});

// ---- run ------------------------------------------------------------------------------------------
let failed = 0;
let ran = 0;
for (const t of tests) {
  if (filter && !t.name.includes(filter)) continue;
  ran++;
  try {
    await t.fn();
    console.log(`ok   ${t.name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${t.name}\n     ${String(e?.stack ?? e).split('\n').slice(0, 6).join('\n     ')}`);
  }
}
await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
console.log(`${ran - failed}/${ran} browser tests passed; screenshots in ${shots}`);
process.exit(failed ? 1 : 0);
