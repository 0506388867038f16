// The screens behind the options menu against the real core: the Dark theme chosen on the
// settings screen sets `data-theme` and the panel's surface; an OpenRouter API key saved through
// the provider's detail screen reads "Saved securely" (kept by a gnome-keyring on the private
// session bus) and its text is in neither the program's log nor the page; pairing against a
// loopback sync server shows "Connected ✓".
import assert from 'node:assert/strict';
import http from 'node:http';
import { byText, invoke, scenario, settled, startKeyring, title, waitFor } from '../harness.mjs';

const KEY = 'sk-or-v1-e2e7c1d9a04b6f3e28d5';
const DEVICE_TOKEN = 'device-token-e2e-5b8f0c2a';

const surface = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    background: getComputedStyle(document.body).backgroundColor,
  }));

// Everything the page holds as text: the markup, every field's value and the page's storage.
const pageText = (page) =>
  page.evaluate(() =>
    [
      document.documentElement.outerHTML,
      ...[...document.querySelectorAll('input, textarea')].map((e) => e.value),
      JSON.stringify({ ...localStorage }),
      JSON.stringify({ ...sessionStorage }),
    ].join('\n'),
  );

// The phone-sync server on loopback: a pairing code answers a device token; readings are taken.
async function startSyncServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, body, authorization: req.headers.authorization ?? null });
      if (req.method === 'POST' && req.url === '/api/pair' && JSON.parse(body).code === '246810') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ token: DEVICE_TOKEN }));
      } else if (req.method === 'POST' && req.url === '/api/readings') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('no such code');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, requests, url: `http://127.0.0.1:${server.address().port}` };
}

await scenario(import.meta.url, { windowManager: 'openbox', env: { TALLYFERN_TEST_PROVIDERS: 'codex,openrouter' } }, async (run) => {
  await startKeyring(run);
  const sync = await startSyncServer();
  try {
    const page = await run.startProgram();
    await waitFor('the dashboard', () => page.$('.dashboard'));
    await settled(page);

    // Settings: Theme "Dark" sets the root attribute and darkens the surface at once.
    const light = await surface(page);
    assert.equal(light.theme, null);
    await page.keyboard.down('Control');
    await page.keyboard.press('Comma');
    await page.keyboard.up('Control');
    await waitFor('the settings screen', async () => (await title(page)) === 'Settings');
    await settled(page);
    await page.click('[role="combobox"][aria-label="Theme"]');
    await (await byText(page, '[role="listbox"][aria-label="Theme"] [role="option"]', 'Dark')).click();
    await waitFor('the dark theme', async () => (await surface(page)).theme === 'dark');
    await settled(page);
    const dark = await surface(page);
    assert.notEqual(dark.background, light.background);
    assert.equal(dark.background, 'rgb(29, 29, 31)');
    assert.equal((await invoke(page, 'get_app_settings')).settings.theme, 'dark');
    await run.screenshot('settings-dark');
    await page.keyboard.press('Escape');
    await waitFor('the dashboard again', async () => (await title(page)) === null);
    await settled(page);

    // Provider detail: the key typed into the password field and saved.
    await page.keyboard.press('Enter');
    await waitFor('the customize screen', async () => (await title(page)) === 'Customize');
    await settled(page);
    await page.click('button[aria-label="Customize OpenRouter"]');
    await waitFor('the OpenRouter detail', () => page.$('section[aria-label="OpenRouter API Key"]'));
    await settled(page);
    const toggle = await page.$('section[aria-label="OpenRouter API Key"] .api-key-toggle');
    assert.equal(await toggle.evaluate((e) => e.textContent), 'Add');
    await toggle.click();
    const field = await waitFor('the key field', () => page.$('input[aria-label="OpenRouter API key"]'));
    assert.deepEqual(
      await field.evaluate((e) => [e.type, e.getAttribute('autocomplete'), e.getAttribute('spellcheck')]),
      ['password', 'off', 'false'],
    );
    await field.type(KEY);
    await run.screenshot('api-key-typed');
    await page.click('section[aria-label="OpenRouter API Key"] .api-key-save');
    const saved = await waitFor('"Saved securely"', async () => {
      const value = await page.$eval('input[aria-label="OpenRouter API key source"]', (e) => e.value).catch(() => null);
      return value === 'Saved securely' ? value : null;
    });
    assert.equal(saved, 'Saved securely');
    assert.equal((await invoke(page, 'get_provider_api_key_state', { providerId: 'openrouter' })).status, 'saved');
    await run.screenshot('api-key-saved');

    // Pairing: the loopback server typed in, a code, and the connected box.
    await page.keyboard.press('Escape');
    await waitFor('the customize list', async () => (await title(page)) === 'Customize');
    await settled(page);
    await page.keyboard.press('Escape');
    await waitFor('the dashboard once more', async () => (await title(page)) === null);
    await settled(page);
    await page.click('.options-menu__summary');
    await page.click('[role="menuitem"][aria-label="Connect to my phone"]');
    const server = await waitFor('the phone screen', () => page.$('.phone-connect input[type="url"]'));
    await settled(page);
    await server.click({ count: 3 });
    await page.keyboard.press('Backspace');
    await server.type(sync.url);
    await page.type('.phone-connect input[placeholder="123456"]', '246810');
    await page.click('.phone-connect__primary');
    await byText(page, '.phone-connect__connected strong', 'Connected ✓');
    assert.deepEqual(
      sync.requests.filter((r) => r.path === '/api/pair').map((r) => JSON.parse(r.body).code),
      ['246810'],
    );
    const status = await invoke(page, 'get_phone_sync_status');
    assert.equal(status.connected, true);
    assert.equal(status.serverUrl, sync.url);
    await run.screenshot('phone-connected');

    // Neither the key nor the device token is in the log or on the page.
    await waitFor('a refresh after the save to be logged', async () => run.programLog().length > 0);
    const log = run.programLog();
    for (const secret of [KEY, DEVICE_TOKEN]) {
      assert.ok(!log.includes(secret), `the log holds ${secret}`);
      assert.ok(!run.programOutput().includes(secret), `the program's output holds ${secret}`);
      assert.ok(!(await pageText(page)).includes(secret), `the page holds ${secret}`);
    }

    assert.equal(await run.quit(), 0, run.programOutput().slice(-4000));
  } finally {
    sync.server.close();
  }
});
