// The page asks for new windows in every way a page can: each is refused, no window appears and
// the page stays responsive, its channel answering.
import assert from 'node:assert/strict';
import { invoke, scenario, waitFor } from '../harness.mjs';

await scenario(import.meta.url, {}, async (run) => {
  const page = await run.startProgram();
  await waitFor('the catalog on the page', () => page.$('[data-provider-id]'));
  const targets = async () => (await run.browser.targets()).filter((t) => t.type() === 'page').length;
  const before = await targets();

  const attempts = [
    ['window.open by script', () => window.open('tallyfern://app/index.html')],
    ['window.open elsewhere on a click', () => {
      const b = document.createElement('button');
      b.id = 'opener';
      b.textContent = 'open';
      b.style.cssText = 'position:fixed;inset:0;z-index:99999';
      b.onclick = () => {
        window.__opened = String(window.open('https://example.com/', '_blank'));
        b.remove();
      };
      document.body.append(b);
    }],
    ['a link to a new window on a click', () => {
      const a = document.createElement('a');
      a.id = 'opener';
      a.href = 'tallyfern://app/index.html';
      a.target = '_blank';
      a.textContent = 'open';
      a.style.cssText = 'position:fixed;inset:0;z-index:99999;display:block';
      a.onclick = () => setTimeout(() => a.remove());
      document.body.append(a);
    }],
  ];
  for (const [what, attempt] of attempts) {
    const clicked = await page.evaluate(attempt).then(() => page.$('#opener'));
    if (clicked) await page.click('#opener');
    // A round trip through the channel and a frame drawn: the page is alive.
    const answer = await Promise.race([
      invoke(page, 'get_log_path'),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), 10_000)),
    ]);
    assert.equal(typeof answer, 'string', what);
    assert.notEqual(answer, 'no answer', `${what}: the page froze`);
    assert.equal(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r('drawn')))), 'drawn', what);
  }
  assert.equal(await targets(), before, 'a new window was opened');
  assert.equal(page.url(), 'tallyfern://app/index.html');

  await run.screenshot('after-new-window-requests');
  assert.equal(await run.quit(), 0, run.programOutput().slice(-4000));
});
