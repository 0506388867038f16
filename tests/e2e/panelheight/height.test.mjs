// The panel's height under Xvfb with openbox and no tray (a floating window): fitting to 0 keeps
// the 240-pixel minimum; a drag from the bottom edge (pointer pressed, moved and released through
// xdotool) stores the height in manual mode; after a restart the window opens at that height.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { invoke, scenario, waitFor } from '../harness.mjs';

function xdotool(run, ...args) {
  const result = spawnSync('xdotool', args, { env: run.env, encoding: 'utf8' });
  assert.equal(result.status, 0, `xdotool ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// The panel window's outer geometry on the screen.
function panelGeometry(run) {
  const id = xdotool(run, 'search', '--onlyvisible', '--name', '^Gaugeway$').trim().split('\n')[0];
  const shell = xdotool(run, 'getwindowgeometry', '--shell', id);
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

const innerHeight = (page) => page.evaluate(() => window.__TALLYFERN_HOST__.innerSize().then((s) => s.height));

await scenario(import.meta.url, { windowManager: true }, async (run) => {
  let page = await run.startProgram();
  await waitFor('the visible panel window', async () => panelGeometry(run));
  assert.equal(await invoke(page, 'get_panel_height_mode'), 'automatic');

  // Fitting to 0 fits to the minimum; the page's own fitter then fits its content, never below it.
  assert.equal(await invoke(page, 'fit_panel_to_content', { height: 0 }), true);
  await waitFor('a fitted height', async () => (await innerHeight(page)) >= 240);
  await run.screenshot('fitted');

  // Press the primary button inside the panel near its bottom edge, start the manual resize from
  // the edge the core answers, and move the pointer down by 100 before releasing it.
  const before = panelGeometry(run);
  xdotool(run, 'mousemove', String(before.x + 160), String(before.y + before.height - 5));
  xdotool(run, 'mousedown', '1');
  await page.evaluate(() => {
    const host = window.__TALLYFERN_HOST__;
    window.__dragStarted = false;
    window.__drag = host.invoke('begin_panel_resize', {}).then((edge) => {
      const drag = host.startResizeDragging(edge === 'top' ? 'North' : 'South');
      // Answered only once the drag is under way: the calls are handled in order.
      host.invoke('get_panel_height_mode', {}).then(() => {
        window.__dragStarted = true;
      });
      return drag.then(() => edge);
    });
  });
  await waitFor('the drag to start', () => page.evaluate(() => window.__dragStarted));
  assert.equal(await invoke(page, 'get_panel_height_mode'), 'manual');
  // The page no longer fits the height while the resize runs.
  const start = panelGeometry(run).height;
  const dragged = start + 60;
  xdotool(run, 'mousemove_relative', '--', '0', '60');
  await waitFor('the window to follow the pointer', async () => panelGeometry(run).height === dragged);
  xdotool(run, 'mouseup', '1');
  assert.equal(await page.evaluate(() => window.__drag), 'bottom');
  assert.equal(await invoke(page, 'lock_panel_resize_axis'), null);
  assert.equal(await invoke(page, 'get_panel_height_mode'), 'manual');
  assert.equal(await innerHeight(page), dragged);
  // Fitting no longer applies in manual mode.
  assert.equal(await invoke(page, 'fit_panel_to_content', { height: 0 }), false);
  await run.screenshot('dragged');
  assert.equal(await run.quit(), 0);

  // The next start opens at the dragged height, in manual mode.
  page = await run.startProgram();
  await waitFor('the visible panel window', async () => panelGeometry(run));
  await waitFor('the restored height', async () => (await innerHeight(page)) === dragged);
  assert.equal(panelGeometry(run).height, dragged);
  assert.equal(await invoke(page, 'get_panel_height_mode'), 'manual');
  await run.screenshot('restored');
  assert.equal(await run.quit(), 0);
});
