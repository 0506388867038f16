// The program boots in bare Xvfb (no window manager, no tray host), shows the panel page from its
// own origin with no policy violation, draws the registry's providers, answers an unknown command
// with the dispatcher's text, serves no unknown asset and refuses to leave its origin.
import assert from 'node:assert/strict';
import http from 'node:http';
import { scenario, waitFor } from '../harness.mjs';

await scenario(import.meta.url, {}, async (run) => {
  const page = await run.startProgram();

  // Watch the page's reports from a fresh load on.
  const reports = [];
  page.on('console', (message) => reports.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => reports.push(`pageerror: ${error.message}`));
  await page.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  });
  await page.reload({ waitUntil: 'load' });

  assert.equal(page.url(), 'tallyfern://app/index.html');
  assert.equal(await page.title(), 'Tallyfern');
  await waitFor('the catalog on the page', () => page.$('[data-provider-id]'));

  // The registry's catalog as the core sends it.
  const bootstrap = await page.evaluate(() => window.__TALLYFERN_HOST__.invoke('get_bootstrap_state', {}));
  const catalogIds = bootstrap.catalog.providers.map((p) => p.id);
  assert.ok(catalogIds.length > 0, 'the catalog is empty');
  assert.ok(Array.isArray(bootstrap.catalog.apiKeyProviderIds));
  // The dashboard draws the enabled providers the catalog knows, in the settings' order.
  const shown = bootstrap.settings.settings.providers
    .filter((p) => p.enabled && catalogIds.includes(p.id))
    .map((p) => p.id);
  assert.ok(shown.length > 0, 'no provider is shown');
  const drawn = await page.$$eval('[data-provider-id]', (items) => items.map((i) => i.getAttribute('data-provider-id')));
  assert.deepEqual(drawn, shown);

  // Unknown commands are answered with the dispatcher's sentence, names quoted as sent.
  for (const name of ['no_such_command', 'Get_Bootstrap_State', 'get_bootstrap_state ']) {
    const answer = await page.evaluate(
      (n) => window.__TALLYFERN_HOST__.invoke(n, {}).then((v) => ({ resolved: v }), (e) => ({ rejected: e })),
      name,
    );
    assert.deepEqual(answer, { rejected: { kind: 'failed', message: `Command ${name} not found` } });
  }

  // An unknown asset is not found.
  const missing = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const s = document.createElement('script');
        s.src = '/assets/missing.js';
        s.onload = () => resolve('loaded');
        s.onerror = () => resolve('not found');
        document.head.append(s);
      }),
  );
  assert.equal(missing, 'not found');

  // A foreign navigation is refused before any request leaves the page.
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.end('<title>foreign</title>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const foreign = `http://127.0.0.1:${server.address().port}`;
  try {
    await page.evaluate((url) => {
      location.href = `${url}/by-location`;
    }, foreign);
    await page.evaluate((url) => {
      const a = document.createElement('a');
      a.href = `${url}/by-link`;
      document.body.append(a);
      a.click();
      a.remove();
    }, foreign);
    // A round trip through the channel after both attempts: the page is still ours and alive.
    const again = await page.evaluate(() => window.__TALLYFERN_HOST__.invoke('get_bootstrap_state', {}));
    assert.deepEqual(again.catalog.providers.map((p) => p.id), catalogIds);
    assert.equal(page.url(), 'tallyfern://app/index.html');
    assert.deepEqual(requests, []);
  } finally {
    server.close();
  }

  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  const policy = reports.filter((r) => /Content Security Policy|Refused to/i.test(r));
  assert.deepEqual(policy, []);
  assert.doesNotMatch(run.programLog(), /Content Security Policy|page error/);
  assert.doesNotMatch(run.programOutput(), /Content Security Policy/);

  await run.screenshot('panel');

  // The quit command ends the program normally.
  assert.equal(await run.quit(), 0, run.programOutput().slice(-4000));
});
