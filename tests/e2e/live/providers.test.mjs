// The real program with all twelve providers, as on a user's machine: a home with each tool's
// login (files, the GitHub CLI's hosts.yml, stand-ins for `agy` and `gh`), the API keys saved
// through the program into a private keyring, and every provider's service played on loopback
// through the test hosts switch (tests/e2e/live/live_fakes.cpp). One start: the dashboard shows
// twelve cards with the values the services sent and priced local history (light and dark);
// then every service answers 401, 500, a body that is not JSON, an answer that never ends and
// 429 with Retry-After in turn, each card showing its provider's error text and keeping its
// reading, every refresh ending within the refresh time limit. Last, the headless sync posts the
// phone providers' readings to a loopback sync service, and a refused token ends it with 1.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SKIP, invoke, scenario, settled, startKeyring, title, waitFor } from '../harness.mjs';

if (!process.env.TALLYFERN_E2E_INSIDE) {
  if (process.env.TALLYFERN_E2E_TEST_HOSTS !== 'ON') {
    console.log('SKIPPED: the live scenarios need a build configured with -DTALLYFERN_TEST_HOSTS=ON');
    process.exit(SKIP);
  }
  // The real program, with its real providers.
  process.env.TALLYFERN_E2E_PROGRAM = process.env.TALLYFERN_E2E_REAL_PROGRAM ?? '';
}

const PROVIDERS = ['claude', 'codex', 'cursor', 'antigravity', 'grok', 'copilot', 'devin', 'openrouter', 'zai', 'kimi', 'minimax', 'opencode'];
const API_KEYS = { openrouter: 'sk-or-v1-live-0f3c9a', zai: 'zai-live-5e1b7d.k', kimi: 'sk-kimi-live-8c2d', minimax: 'mm-live-3a9e' };
const DEVICE_TOKEN = 'device-token-live-4d2a';
// The refresh service's limit on one refresh.
const REFRESH_LIMIT_MS = 120_000;

// The loopback world: its ports, and a command that answers one line.
async function startFakes(run) {
  const fakes = run.processes.start('live_fakes', process.env.TALLYFERN_E2E_LIVE_FAKES, [run.home], {
    env: run.env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  let buffer = '';
  fakes.child.stdout.on('data', (d) => {
    buffer += d;
    for (let at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n')) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      if (line.startsWith('live ')) lines.push(line.slice(5));
    }
  });
  const next = () =>
    waitFor('an answer of the fakes', async () => {
      if (fakes.exited) throw new Error(`live_fakes ended: ${fakes.output}`);
      return lines.length > 0 ? lines.shift() : null;
    }, 20_000);
  const ready = JSON.parse(await next());
  const command = async (line) => {
    fakes.child.stdin.write(`${line}\n`);
    return next();
  };
  return { ...ready, command, requests: async () => JSON.parse(await command('requests')) };
}

function writeHosts(run, port, caFile) {
  const base = `https://127.0.0.1:${port}`;
  const names = ['chatgptBackend', 'chatgptWeb', 'openaiStatus', 'claudeOauthApi', 'claudeOauthStagingApi', 'claudeStatus',
    'openrouterApi', 'openrouterWeb', 'zaiGlobalApi', 'zaiChinaApi', 'zaiWeb', 'kimiApi', 'kimiWeb', 'githubApi', 'githubWeb',
    'githubStatus', 'minimaxApi', 'minimaxConsole', 'cursorApi', 'cursorWeb', 'cursorStatus', 'grokCliApi', 'xaiAuth', 'devinApi',
    'devinWeb', 'grokWeb', 'opencodeWeb'];
  const hosts = Object.fromEntries(names.map((name) => [name, base]));
  hosts.caFile = caFile;
  const file = join(run.home, 'test-hosts.json');
  writeFileSync(file, JSON.stringify(hosts));
  return file;
}

// Each card as shown: plan, error row, its text, and per metric the label, meter value and text.
const cards = (page) =>
  page.$$eval('.dashboard [data-provider-id]', (shells) =>
    shells.map((shell) => ({
      id: shell.dataset.providerId,
      plan: shell.querySelector('.plan')?.textContent ?? null,
      error: shell.querySelector('.provider-error-row')?.textContent ?? null,
      text: shell.innerText,
      metrics: [...shell.querySelectorAll('section.metric')].map((metric) => ({
        label: metric.querySelector('.metric__label')?.textContent,
        used: metric.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow') ?? null,
        reading: metric.querySelector('.metric__value')?.textContent ?? null,
        reset: metric.querySelector('.metric__reset')?.textContent ?? null,
      })),
    })),
  );

const surface = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

// The whole dashboard: the viewport stretched for the shot to the height of all its content.
async function screenshotAll(run, page, name) {
  const path = run.artifactPath(`${name}.png`);
  const size = await page.evaluate(() => {
    let hidden = 0;
    for (const e of document.querySelectorAll('*')) hidden = Math.max(hidden, e.scrollHeight - e.clientHeight);
    return { width: window.innerWidth, height: window.innerHeight + hidden };
  });
  await page.setViewport(size);
  await settled(page);
  await page.screenshot({ path });
  await page.setViewport(null);
  console.log(`screenshot: ${path}`);
}

// A refresh of every provider through the page, which may take longer than one DevTools call.
async function refreshAll(page) {
  await page.evaluate(() => {
    window.__liveRefresh = null;
    window.__TALLYFERN_HOST__.invoke('refresh_usage', {}).then(
      () => (window.__liveRefresh = 'done'),
      (e) => (window.__liveRefresh = `failed: ${e?.message ?? e}`),
    );
  });
  return waitFor('the refresh to end', () => page.evaluate(() => window.__liveRefresh), REFRESH_LIMIT_MS + 30_000);
}

// What each card shows after the healthy refresh: the plan and the readings of its metrics, as
// the fakes' answers and the local logs give them.
const HEALTHY = {
  claude: ['Max', { Session: '63% left', Weekly: '36% left' }],
  codex: ['Plus', { Session: '58% left', Weekly: '82% left' }],
  cursor: ['Pro', { 'Total usage': '75% left', 'Auto usage': '90% left' }],
  antigravity: [null, { Session: '75% left', Weekly: '50% left' }],
  copilot: ['Individual Pro', { Credits: '120 credits left' }],
  devin: ['Pro', { Daily: '70% left', Weekly: '45% left' }],
  grok: ['SuperGrok', { Weekly: '60% left' }],
  opencode: ['Go', { Session: '88% left', Weekly: '60% left', Monthly: '78% left' }],
  openrouter: ['Pay as you go', { Credits: '$37.25 left' }],
  zai: ['GLM Coding Lite', { Session: '77% left', Weekly: '59% left' }],
  kimi: ['Advanced', { Session: '25% left', Weekly: '75% left' }],
  minimax: ['Token Plan', { Session: '40% left', Weekly: '75% left' }],
};
// The priced local history: today's and the last 30 days' cost per provider (Cursor's from its
// usage export).
const COST_TODAY = { Codex: '$0.47', Claude: '$0.45', OpenCode: '$0.42', Cursor: '$0.20', Grok: '$0.18' };
const COST_30_DAYS = { OpenCode: '$1.50', Claude: '$1.35', Codex: '$0.76', Grok: '$0.55', Cursor: '$0.20' };

// Each card's error text when every service answers so (`agy` exits 1 for the HTTP failures).
const agyFailed = 'Run agy usage --json in a terminal to check your CLI version and sign-in.';
const httpFailed = (status) => ({
  claude: `Claude usage request failed (HTTP ${status}).`,
  codex: `Codex usage request failed (HTTP ${status}).`,
  cursor: `Cursor usage request failed (HTTP ${status}).`,
  antigravity: agyFailed,
  copilot: `Copilot usage request failed (HTTP ${status}).`,
  devin: `Devin usage request failed (HTTP ${status}).`,
  grok: `Grok billing request failed (HTTP ${status}).`,
  opencode: `OpenCode Go usage request failed (HTTP ${status}).`,
  openrouter: `OpenRouter request failed (HTTP ${status}).`,
  zai: `Z.ai request failed (HTTP ${status}).`,
  kimi: `Kimi request failed (HTTP ${status}).`,
  minimax: `MiniMax request failed (HTTP ${status}).`,
});
const FAILURES = {
  401: {
    claude: 'Your Claude token expired. Run `claude` to sign in again.',
    codex: 'Your Codex access token expired. Run `codex` to sign in again.',
    cursor: 'Token expired. Sign in via Cursor app or run `agent login`.',
    antigravity: agyFailed,
    copilot: 'Your GitHub token is invalid or expired. Run `gh auth login` and try again.',
    devin: 'Devin login expired. Run `devin auth login` or sign in to the Devin app.',
    grok: 'Grok login expired. Run `grok login` again.',
    opencode: 'OpenCode Go login data is invalid or expired. Sign in to OpenCode Go again.',
    openrouter: 'The OpenRouter API key is invalid. Check it at openrouter.ai/keys.',
    zai: 'The GLM Coding Plan API key is invalid in this region. Check your key and selected region.',
    kimi: 'The Kimi API key is invalid. Check it in the Kimi Code console.',
    minimax: 'The MiniMax API key is invalid. Check it at minimax.io.',
  },
  500: httpFailed(500),
  notjson: {
    claude: 'Claude returned an invalid usage response.',
    codex: 'Codex returned an invalid usage response.',
    cursor: 'Cursor returned an invalid usage response.',
    antigravity: 'Antigravity CLI returned no readable quota windows.',
    copilot: 'Copilot usage data is temporarily unavailable.',
    devin: 'Devin returned an invalid usage response.',
    grok: 'Grok returned an invalid billing response.',
    opencode: 'OpenCode Go returned an invalid usage response.',
    openrouter: 'OpenRouter usage data is temporarily unavailable.',
    zai: 'Z.ai usage data is temporarily unavailable.',
    kimi: 'Kimi usage data is temporarily unavailable.',
    minimax: 'MiniMax usage data is temporarily unavailable.',
  },
  hang: {
    claude: 'Could not connect to Claude. Check your internet connection.',
    codex: 'Could not connect to Codex. Check your internet connection.',
    cursor: 'Could not connect to Cursor. Check your internet connection.',
    antigravity: 'Antigravity CLI could not complete the quota check. Try again.',
    copilot: 'Could not reach GitHub. Check your internet connection.',
    devin: 'Could not reach Devin. Check your internet connection.',
    grok: 'Could not reach Grok. Check your internet connection.',
    opencode: 'Could not reach OpenCode Go. Check your internet connection.',
    openrouter: 'Could not reach OpenRouter. Check your internet connection.',
    zai: 'Could not reach Z.ai. Check your internet connection.',
    kimi: 'Could not reach Kimi. Check your internet connection.',
    minimax: 'Could not reach MiniMax. Check your internet connection.',
  },
  // Last: Claude pauses its live usage after a 429 for at least five minutes, showing the last
  // limits with a notice in place of an error.
  429: { ...httpFailed(429), claude: null },
};

// The phone providers' readings the headless sync posts, in its order: plan and bars' use.
const PHONE_READINGS = [
  ['claude', 'Max', [37, 64]],
  ['codex', 'Plus', [42, 18]],
  ['cursor', 'Pro', [25, 10]],
  ['antigravity', null, [25, 50]],
  ['copilot', 'Individual Pro', [60]],
  ['grok', 'SuperGrok', [40]],
  ['openrouter', 'Pay as you go', [25.5]],
];

// The cost card's lines for the period chosen: provider name to amount.
async function costs(page, period) {
  await page.evaluate((p) => {
    for (const b of document.querySelectorAll('[aria-label="Total Spend period"] button')) {
      if (b.textContent.trim() === p) b.click();
    }
  }, period);
  await settled(page);
  const text = await page.$eval('section[aria-label="Total Spend"]', (e) => e.innerText);
  const lines = text.split('\n').map((l) => l.trim()).filter(Boolean);
  const out = {};
  for (let i = 0; i + 1 < lines.length; i++) {
    if (/^\$\d/.test(lines[i + 1]) && /^[A-Z]/.test(lines[i])) out[lines[i]] = lines[i + 1];
  }
  return out;
}

const readings = (card) => Object.fromEntries(card.metrics.filter((m) => m.reading !== null).map((m) => [m.label, m.reading]));

await scenario(import.meta.url, { windowManager: 'openbox' }, async (run) => {
  await startKeyring(run);
  const fakes = await startFakes(run);
  run.env.TALLYFERN_TEST_HOSTS = writeHosts(run, fakes.port, fakes.caFile);
  run.env.PATH = `${join(run.home, 'bin')}:${run.env.PATH}`;

  const page = await run.startProgram();
  await waitFor('the dashboard', () => page.$('.dashboard'));
  // The API keys go through the program's own store into the keyring.
  for (const [providerId, apiKey] of Object.entries(API_KEYS)) {
    await invoke(page, 'save_provider_api_key', { providerId, apiKey });
    const state = await invoke(page, 'get_provider_api_key_state', { providerId });
    assert.equal(state?.status, 'saved', `${providerId}: ${JSON.stringify(state)}`);
  }
  assert.equal(await refreshAll(page), 'done');
  await waitFor('twelve cards with readings', async () => {
    const shown = await cards(page);
    return shown.length === 12 && shown.every((c) => c.metrics.some((m) => m.reading !== null));
  }, 60_000);
  await settled(page);

  // Twelve cards, each with the plan and readings its service sent, no error.
  const healthy = await cards(page);
  assert.deepEqual(healthy.map((c) => c.id).sort(), [...PROVIDERS].sort());
  for (const card of healthy) {
    const [plan, expected] = HEALTHY[card.id];
    assert.equal(card.error, null, `${card.id}: ${card.error}`);
    assert.equal(card.plan, plan, card.id);
    const shown = readings(card);
    for (const [label, reading] of Object.entries(expected)) assert.equal(shown[label], reading, `${card.id} ${label}`);
    const first = card.metrics.find((m) => m.label === Object.keys(expected)[0]);
    if (card.id !== 'openrouter') assert.match(first.reset ?? '', /^Resets in \d/, `${card.id}: ${first.reset}`);
  }
  // Priced local history: the cost card and the usage trends of the cards with local logs.
  const now = new Date();
  if (now.getHours() * 60 + now.getMinutes() > 10) assert.deepEqual(await costs(page, 'Today'), COST_TODAY);
  assert.deepEqual(await costs(page, '30 Days'), COST_30_DAYS);
  await costs(page, 'Today');
  for (const id of ['claude', 'codex', 'grok', 'opencode', 'cursor']) {
    const bars = await page.$$eval(`[data-provider-id="${id}"] .trend-row .trend-bar`, (b) => b.length);
    assert.ok(bars >= 30, `${id}: ${bars} trend bars`);
  }

  // What the services saw: only their own endpoints, with the tools' tokens and the saved keys;
  // Grok's token refreshed first and written back for the CLI, Copilot's from `gh`.
  const seen = (await fakes.requests()).providers;
  assert.deepEqual(seen.filter((r) => !r.scripted), [], 'requests without a script');
  const authorizations = (path) => seen.filter((r) => r.path === path).map((r) => r.authorization);
  assert.ok(authorizations('/api/oauth/usage').includes('Bearer sk-ant-oat01-live-access'));
  assert.ok(authorizations('/backend-api/wham/usage').includes('Bearer codex-live-access'));
  assert.ok(authorizations('/copilot_internal/user').includes('token gho_live_from_gh_cli'));
  assert.ok(authorizations('/api/v1/credits').includes(`Bearer ${API_KEYS.openrouter}`));
  assert.ok(authorizations('/coding/v1/usages').some((a) => a.includes(API_KEYS.kimi)));
  assert.ok(authorizations('/v1/token_plan/remains').some((a) => a.includes(API_KEYS.minimax)));
  assert.ok(authorizations('/api/monitor/usage/quota/limit').some((a) => a.includes(API_KEYS.zai)));
  const grok = seen.filter((r) => ['/oauth2/token', '/v1/billing'].includes(r.path));
  assert.equal(grok[0].path, '/oauth2/token');
  assert.ok(grok.slice(1).every((r) => r.authorization.startsWith('Bearer h.') && r.authorization.endsWith('.fresh')));
  const grokLogin = JSON.parse(readFileSync(join(run.home, '.grok', 'auth.json'), 'utf8'))['grok::cli-client'];
  assert.ok(grokLogin.key.endsWith('.fresh'), grokLogin.key);
  assert.equal(grokLogin.refresh_token, 'grok-live-refresh-2');
  const pageHtml = await page.content();
  for (const key of Object.values(API_KEYS)) {
    assert.ok(!run.programLog().includes(key), 'an API key in the log');
    assert.ok(!pageHtml.includes(key), 'an API key in the page');
  }

  await screenshotAll(run, page, 'dashboard-light');
  await page.keyboard.down('Control');
  await page.keyboard.press('Comma');
  await page.keyboard.up('Control');
  await waitFor('the settings screen', async () => (await title(page)) === 'Settings');
  await settled(page);
  await page.click('[role="combobox"][aria-label="Theme"]');
  const dark = await waitFor('the Dark option', async () => {
    for (const option of await page.$$('[role="listbox"][aria-label="Theme"] [role="option"]')) {
      if ((await option.evaluate((e) => e.textContent.trim())) === 'Dark') return option;
    }
    return null;
  });
  await dark.click();
  await waitFor('the dark theme', async () => (await surface(page)) === 'dark');
  await page.keyboard.press('Escape');
  await waitFor('the dashboard', async () => (await title(page)) === null);
  await settled(page);
  await screenshotAll(run, page, 'dashboard-dark');

  // Every service misbehaves the same way at once, one refresh each: the cards show their
  // providers' error texts and keep their readings, and no refresh outlasts the limit.
  for (const [mode, errors] of Object.entries(FAILURES).sort(([a], [b]) => (a === '429') - (b === '429'))) {
    assert.equal(await fakes.command(`mode ${mode}`), 'ok');
    const started = Date.now();
    assert.equal(await refreshAll(page), 'done');
    const took = Date.now() - started;
    assert.ok(took < REFRESH_LIMIT_MS, `the ${mode} refresh took ${took} ms`);
    await settled(page);
    const shown = await cards(page);
    assert.equal(shown.length, 12, mode);
    for (const card of shown) {
      const message = await page.$eval(`[data-provider-id="${card.id}"]`, (e) => {
        // The text as written, a command drawn as code in backticks again.
        const row = e.querySelector('.provider-error-row__message')?.cloneNode(true);
        row?.querySelectorAll('code').forEach((code) => code.replaceWith(`\`${code.textContent}\``));
        return row?.textContent ?? null;
      });
      assert.equal(message, errors[card.id], `${mode} ${card.id}`);
      assert.deepEqual(readings(card), readings(healthy.find((c) => c.id === card.id)), `${mode} ${card.id} keeps its reading`);
    }
    if (mode === '429') {
      const claude = shown.find((c) => c.id === 'claude');
      assert.match(claude.text, /Live usage paused/);
      assert.match(claude.text, /Retrying in about \d+ minutes?/);
    }
    await screenshotAll(run, page, `failure-${mode}`);
  }

  // Headless, with no display and no session bus: the phone providers' readings go to the sync
  // service (OpenRouter's key from the environment, the keyring being out of reach).
  assert.equal(await fakes.command('mode healthy'), 'ok');
  const headlessEnv = { ...run.env, OPENROUTER_API_KEY: API_KEYS.openrouter };
  delete headlessEnv.DISPLAY;
  delete headlessEnv.DBUS_SESSION_BUS_ADDRESS;
  const server = `https://127.0.0.1:${fakes.syncPort}`;
  const headless = () =>
    spawnSync(run.program, ['--once', '--token', DEVICE_TOKEN, '--server', server], { env: headlessEnv, encoding: 'utf8', timeout: REFRESH_LIMIT_MS });
  const once = headless();
  assert.equal(once.status, 0, once.stderr);
  assert.equal(once.stdout, `Synced ${PHONE_READINGS.length} provider(s) to ${server}\n`);
  const posted = (await fakes.requests()).sync;
  assert.equal(posted.length, PHONE_READINGS.length);
  posted.forEach((request, i) => {
    const [provider, plan, used] = PHONE_READINGS[i];
    assert.equal(request.path, '/api/readings');
    assert.equal(request.authorization, `Bearer ${DEVICE_TOKEN}`);
    const reading = JSON.parse(request.body);
    assert.equal(reading.provider, provider);
    assert.equal(reading.plan, plan, provider);
    assert.deepEqual(reading.bars.map((b) => b.used), used, provider);
  });
  // A refused token ends the pass at its first upload.
  assert.equal(await fakes.command('sync refuse'), 'ok');
  const refused = headless();
  assert.equal(refused.status, 1, refused.stderr);
  assert.equal(refused.stdout, '');
  assert.match(refused.stderr, /^Sync failed: Server returned 401 Unauthorized\n/m);
  assert.equal((await fakes.requests()).sync.length, PHONE_READINGS.length + 1);

  assert.equal(await run.quit(), 0, run.programOutput().slice(-4000));
});
