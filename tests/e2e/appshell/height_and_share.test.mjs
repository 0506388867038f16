// Under openbox without a tray, with a provider that answers a reading: the floating window's
// height follows the shown screen's content; a drag on the resize handle (the pointer pressed,
// moved and released through xdotool) gives a manual height and a double press on it automatic
// again; sharing the provider's card puts a PNG at four times the drawing on the X clipboard.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { invoke, scenario, title, waitFor } from '../harness.mjs';

function tool(run, name, args, encoding = 'utf8') {
  const result = spawnSync(name, args, { env: run.env, encoding, timeout: 20_000 });
  assert.equal(result.status, 0, `${name} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}
const xdotool = (run, ...args) => tool(run, 'xdotool', args);

function panelWindow(run) {
  return xdotool(run, 'search', '--onlyvisible', '--name', '^Gaugeway$').trim().split('\n')[0];
}

// The window's position (xdotool) and its height as the X server reports it (xwininfo).
function panelGeometry(run) {
  const id = panelWindow(run);
  const shell = xdotool(run, 'getwindowgeometry', '--shell', id);
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)[1]);
  const info = tool(run, 'xwininfo', ['-id', id]);
  const height = Number(/^\s*Height:\s*(\d+)$/m.exec(info)[1]);
  return { x: value('X'), y: value('Y'), height };
}

// The height the shown screen needs: its page, the content's padding, the header, the footer,
// the resize handle and the floating chrome, between 240 and 85 % of the screen.
const neededHeight = (page) =>
  page.evaluate(() => {
    const box = (selector) => document.querySelector(selector)?.getBoundingClientRect().height ?? 0;
    const shown = document.querySelector('.screen-header') ? null : 'dashboard';
    const pages = [...document.querySelectorAll('.screen-page')];
    const current = shown ? pages.find((p) => p.dataset.screen === shown) : pages.find((p) => p.dataset.screen !== 'dashboard');
    const style = getComputedStyle(document.querySelector('.content'));
    const needed =
      current.getBoundingClientRect().height +
      parseFloat(style.paddingTop) +
      parseFloat(style.paddingBottom) +
      box('.screen-header') +
      box('.footer') +
      box('.panel-resize-dragger') +
      box('.floating-chrome');
    return Math.min(Math.floor(window.screen.availHeight * 0.85), Math.max(240, Math.ceil(needed)));
  });


// Waits until the window's height is the one the shown screen needs; a timeout names both.
async function waitForFit(what, run, page) {
  let last = null;
  try {
    await waitFor(what, async () => {
      last = { height: panelGeometry(run).height, needed: await neededHeight(page) };
      return last.height === last.needed;
    });
  } catch (error) {
    throw new Error(`${error.message} (last seen: ${JSON.stringify(last)})`);
  }
  return last.height;
}

// The pixel size in a PNG's header.
function pngSize(png) {
  assert.ok(png.length > 24 && png.subarray(1, 4).toString('latin1') === 'PNG', 'the clipboard holds a PNG');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

await scenario(import.meta.url, { windowManager: 'openbox', env: { TALLYFERN_TEST_READING: '1' } }, async (run) => {
  const page = await run.startProgram();
  await waitFor('the provider card', () => page.$('[data-provider-id="codex"]'));
  await waitFor('the visible panel window', async () => panelGeometry(run));
  assert.equal(await invoke(page, 'get_panel_height_mode'), 'automatic');

  // The height follows the content, on the dashboard and on a taller screen.
  const dashboard = await waitForFit('the window to fit the dashboard', run, page);
  await run.screenshot('fitted-dashboard');
  await page.keyboard.press('Enter');
  await waitFor('the customize screen', async () => (await title(page)) === 'Customize');
  await waitForFit('the window to fit the customize screen', run, page);
  assert.notEqual(panelGeometry(run).height, dashboard, 'the customize screen has a height of its own');
  await run.screenshot('fitted-customize');
  await page.keyboard.press('Escape');
  await waitFor('the dashboard again', async () => (await title(page)) === null);
  // Fitted to the dashboard's content again (which may have grown meanwhile under load).
  await waitForFit('the dashboard height again', run, page);

  // A drag on the handle: pressed, moved down by 60 and released.
  const handle = await page.$eval('.panel-resize-dragger', (e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  });
  const before = panelGeometry(run);
  xdotool(run, 'mousemove', String(before.x + handle.x), String(before.y + handle.y));
  xdotool(run, 'mousedown', '1');
  await waitFor('manual mode', async () => (await invoke(page, 'get_panel_height_mode')) === 'manual');
  const dragged = before.height + 60;
  // The drag takes the pointer's place when the shell starts it, which under load can come after
  // the first move: the pointer goes on by what is still missing until the window is there.
  let seen = before.height;
  await waitFor('the window to follow the pointer', async () => {
    const height = panelGeometry(run).height;
    if (height === dragged) return true;
    if (height === seen) xdotool(run, 'mousemove_relative', '--', '0', String(dragged - height));
    seen = height;
    return false;
  });
  xdotool(run, 'mouseup', '1');
  await waitFor('the drag to end', async () => (await invoke(page, 'lock_panel_resize_axis')) === null);
  assert.equal(await invoke(page, 'get_panel_height_mode'), 'manual');
  assert.equal(panelGeometry(run).height, dragged);
  await run.screenshot('dragged');

  // A double press on the handle turns automatic mode back on, and the content is fitted again.
  const after = panelGeometry(run);
  const moved = await page.$eval('.panel-resize-dragger', (e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  });
  xdotool(run, 'mousemove', String(after.x + moved.x), String(after.y + moved.y));
  xdotool(run, 'click', '--repeat', '2', '--delay', '80', '1');
  await waitFor('automatic mode', async () => (await invoke(page, 'get_panel_height_mode')) === 'automatic');
  await waitForFit('the fitted height again', run, page);
  await run.screenshot('automatic-again');

  // Sharing the card: one quota row drawn at 360 × (50 + 10 + 64 + 16), copied at four times that.
  await page.click('.options-menu__summary');
  await page.click('.options-menu__share-toggle');
  await page.click('[role="menu"][aria-label="Share Screenshot"] [role="menuitem"]');
  const png = await waitFor('the PNG on the X clipboard', async () => {
    const result = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: run.env, timeout: 10_000 });
    return result.status === 0 && result.stdout.length > 0 ? result.stdout : null;
  });
  writeFileSync(run.artifactPath('shared-card.png'), png);
  assert.deepEqual(pngSize(png), { width: 1440, height: 560 });
  await run.screenshot('shared');

  // Escape closes the menu, then on the dashboard it ends the standalone program.
  await waitFor('the program to end', async () => {
    if (!run.app.exited) await page.keyboard.press('Escape').catch(() => undefined);
    return run.app.exited;
  });
  assert.equal(run.app.exited.code, 0, run.programOutput().slice(-4000));
});
