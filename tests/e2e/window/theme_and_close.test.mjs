// Under openbox without a tray, on a desktop whose appearance portal reads dark: the standalone
// window's page starts in the dark colour scheme, and a close request from the window manager
// ends the program with exit code 0.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { scenario, settled, waitFor } from '../harness.mjs';

await scenario(import.meta.url, { windowManager: 'openbox' }, async (run) => {
  const portalProgram = process.env.TALLYFERN_E2E_FAKE_PORTAL;
  assert.ok(portalProgram, 'TALLYFERN_E2E_FAKE_PORTAL is unset');
  const portal = run.processes.start('portal', portalProgram, ['1'], { env: run.env, stdio: ['pipe', 'pipe', 'pipe'] });
  await waitFor('the fake portal', async () => {
    if (portal.exited) throw new Error(`the fake portal ended: ${portal.output}`);
    return portal.output.includes('ready');
  });

  const page = await run.startProgram();
  await waitFor('the footer', () => page.$('.footer__identity'));
  await settled(page);
  assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), true);
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-theme')), false);
  // The tray colour of the dark scheme, (29, 29, 31) as on the window's own surface.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--tray').trim()), '#1d1d1f');
  await run.screenshot('dark-dashboard');

  // The window manager's close (the title bar's button): without a tray the program ends.
  await waitFor('the program to end', async () => {
    spawnSync('wmctrl', ['-c', 'Gaugeway'], { env: run.env });
    return run.app.exited;
  });
  assert.equal(run.app.exited.code, 0, run.programOutput().slice(-4000));
});
