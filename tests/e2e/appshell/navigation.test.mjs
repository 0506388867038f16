// Under openbox without a tray the panel is the standalone floating window: the screens are
// reached by keyboard, the About card opens from the options menu, and Escape on the dashboard
// ends the program with exit code 0.
import assert from 'node:assert/strict';
import { scenario, settled as settledPage, title as screenTitle, waitFor } from '../harness.mjs';

await scenario(import.meta.url, { windowManager: 'openbox' }, async (run) => {
  const page = await run.startProgram();
  await waitFor('the footer', () => page.$('.footer__identity'));
  const title = () => screenTitle(page);
  const settled = () => settledPage(page);

  // Floating without a tray: the window chrome offers closing, not hiding.
  assert.ok(await page.$('.popover.popover--floating'));
  assert.ok(await page.$('.floating-chrome [aria-label="Close Tallyfern"]'));
  await run.screenshot('dashboard');

  await page.keyboard.down('Control');
  await page.keyboard.press('Comma');
  await page.keyboard.up('Control');
  await waitFor('the settings screen', async () => (await title()) === 'Settings');
  await settled();
  await run.screenshot('settings');

  await page.keyboard.press('Escape');
  await waitFor('the dashboard', async () => (await title()) === null);

  await page.keyboard.press('Enter');
  await waitFor('the customize screen', async () => (await title()) === 'Customize');
  await settled();
  await run.screenshot('customize');
  await page.keyboard.press('Escape');
  await waitFor('the dashboard again', async () => (await title()) === null);
  await settled();

  await page.click('.options-menu__summary');
  await page.click('[role="menuitem"][aria-label="About Gaugeway"]');
  await waitFor('the About card', () => page.$('[role="dialog"][aria-label="About Gaugeway"]'));
  await settled();
  await run.screenshot('about');
  await page.keyboard.press('Escape');
  await waitFor('the About card to close', async () => !(await page.$('[role="dialog"]')));

  // Escape on the dashboard dismisses the panel, which ends the standalone program.
  page.keyboard.press('Escape').catch(() => undefined);
  await waitFor('the program to end', async () => run.app.exited);
  assert.equal(run.app.exited.code, 0, run.programOutput().slice(-4000));
});
