// Under Xvfb with openbox and trayer, in the default popup mode: the program's icon appears in the
// tray and the panel starts hidden; a left click on the icon shows the panel next to it and a
// second click hides it, as does a click elsewhere; a right click opens the tray menu without
// showing the panel, its "Settings…" opens the settings screen and its "Quit Gaugeway" ends the
// program with exit code 0.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { basename } from 'node:path';
import { scenario, waitFor } from '../harness.mjs';

function x11(run, tool, ...args) {
  const result = spawnSync(tool, args, { env: run.env, encoding: 'utf8' });
  assert.equal(result.status, 0, `${tool} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// Every window of the tree: id, name, class, absolute rectangle.
function windows(run) {
  const tree = x11(run, 'xwininfo', '-root', '-tree');
  const line = /^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((?:"([^"]*)" "[^"]*")?\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/;
  return tree
    .split('\n')
    .map((text) => line.exec(text))
    .filter(Boolean)
    .map(([, id, name, instance, width, height, x, y]) => ({
      id,
      name: name ?? '',
      instance: instance ?? '',
      width: Number(width),
      height: Number(height),
      x: Number(x),
      y: Number(y),
    }));
}

const inside = (inner, outer) =>
  inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

// The program's icon once trayer has embedded it: a window of the program inside trayer's panel.
function trayIcon(run) {
  const all = windows(run);
  const panel = all.find((w) => w.name === 'panel' && w.instance === 'panel' && w.width > 1);
  if (!panel) return null;
  const program = basename(run.program);
  return all.find((w) => w.instance === program && w.width > 1 && w.height > 1 && inside(w, panel)) ?? null;
}

// The panel window: the program's window named Gaugeway that is wider than the tray menu.
function panelWindow(run) {
  const program = basename(run.program);
  return windows(run).find((w) => w.instance === program && w.name === 'Gaugeway' && w.width >= 240) ?? null;
}

function mapped(run, id) {
  return /Map State: IsViewable/.test(x11(run, 'xwininfo', '-id', id));
}

function geometry(run, id) {
  const info = x11(run, 'xwininfo', '-id', id);
  const value = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: value('Absolute upper-left X'), y: value('Absolute upper-left Y'), width: value('Width'), height: value('Height') };
}

// The tray menu once shown: a program window besides the panel and the icon, mapped.
function shownMenu(run, panel, icon) {
  const program = basename(run.program);
  return windows(run).some(
    (w) => w.instance === program && w.id !== panel.id && w.id !== icon.id && w.width > 1 && w.height > 1 && mapped(run, w.id),
  );
}

const title = (page) => page.$eval('.screen-header__title', (e) => e.textContent).catch(() => null);

await scenario(import.meta.url, { windowManager: 'openbox', tray: true }, async (run) => {
  const page = await run.startProgram();
  const icon = await waitFor('the tray icon', async () => trayIcon(run));
  const panel = await waitFor('the panel window', async () => panelWindow(run));
  assert.ok(run.programLog().includes('system tray integration ready'), run.programLog());
  assert.equal(mapped(run, panel.id), false, 'the popup starts hidden');

  const clickIcon = (button) => {
    const centre = [String(icon.x + (icon.width >> 1)), String(icon.y + (icon.height >> 1))];
    x11(run, 'xdotool', 'mousemove', ...centre, 'click', String(button));
  };

  // A left click shows the panel centred under the icon, kept on the 1280-pixel screen.
  clickIcon(1);
  await waitFor('the panel to show', async () => mapped(run, panel.id));
  await waitFor('the page to lay out', () => page.$('.footer__identity'));
  const shown = geometry(run, panel.id);
  const left = icon.x + (icon.width >> 1) - (shown.width >> 1);
  assert.equal(shown.x, Math.max(0, Math.min(left, 1280 - shown.width)));
  assert.equal(shown.y, icon.y + icon.height);
  await run.screenshot('panel');

  // A second click hides it; shown again, a click elsewhere hides it after the focus loss.
  clickIcon(1);
  await waitFor('the panel to hide', async () => !mapped(run, panel.id));
  clickIcon(1);
  await waitFor('the panel to show again', async () => mapped(run, panel.id));
  x11(run, 'xdotool', 'mousemove', '300', '900', 'click', '1');
  await waitFor('the panel to hide on the click elsewhere', async () => !mapped(run, panel.id));

  // The menu's third item, "Settings…", shows the panel on the settings screen.
  clickIcon(3);
  await waitFor('the tray menu', async () => shownMenu(run, panel, icon));
  assert.equal(mapped(run, panel.id), false, 'a right click does not show the panel');
  x11(run, 'xdotool', 'key', 'Down', 'Down', 'Down', 'Return');
  await waitFor('the panel on the settings screen', async () => mapped(run, panel.id) && (await title(page)) === 'Settings');
  await waitFor('the screen slide to end', () => page.evaluate(() => !document.querySelector('.screen-page--leaving')));
  await run.screenshot('settings');

  // "Quit Gaugeway", after the separator, ends the program with exit code 0.
  clickIcon(3);
  await waitFor('the tray menu again', async () => shownMenu(run, panel, icon));
  x11(run, 'xdotool', 'key', 'Down', 'Down', 'Down', 'Down', 'Return');
  await waitFor('the program to end', async () => run.app.exited);
  assert.equal(run.app.exited.code, 0, run.programOutput().slice(-4000));
});
