// Under Xvfb with openbox and trayer, in the default popup mode: the program's icon appears in the
// tray and the panel starts hidden; a left click on the icon shows the panel next to it and a
// second click hides it, as does a click elsewhere; a right click opens the tray menu without
// showing the panel, its "Settings…" opens the settings screen and its "Quit Gaugeway" ends the
// program with exit code 0. Besides the page's screenshots, the whole screen is saved
// with the icon before the panel first shows.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { basename } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { scenario, title, waitFor } from '../harness.mjs';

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

// The whole screen as a PNG file in the artifacts: xwd's dump of the root window (a 32-bit
// ZPixmap), its pixels taken apart by the colour masks.
function screenshotScreen(run, name) {
  const dump = spawnSync('xwd', ['-root', '-silent'], { env: run.env, maxBuffer: 64 << 20 });
  assert.equal(dump.status, 0, `xwd: ${dump.stderr}`);
  const xwd = dump.stdout;
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] = [0, 2, 4, 5, 7, 11, 12, 19].map(field);
  const bytesPerPixel = bitsPerPixel / 8;
  assert.ok(format === 2 && (bytesPerPixel === 3 || bytesPerPixel === 4), 'xwd wrote a ZPixmap of 3 or 4 bytes a pixel');
  const masks = [14, 15, 16].map(field);
  const shifts = masks.map((mask) => 31 - Math.clz32(mask & -mask));
  const pixels = headerSize + colours * 12;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * bytesPerPixel;
      const value = byteOrder === 0 ? xwd.readUIntLE(at, bytesPerPixel) : xwd.readUIntBE(at, bytesPerPixel);
      for (let c = 0; c < 3; c++) rows[y * (width * 3 + 1) + 1 + x * 3 + c] = ((value & masks[c]) >>> shifts[c]) & 0xff;
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const path = run.artifactPath(`${name}.png`);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  writeFileSync(path, Buffer.concat([signature, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
  console.log(`screenshot: ${path}`);
}


await scenario(import.meta.url, { windowManager: 'openbox', tray: true, screens: ['1920x1080'] }, async (run) => {
  const page = await run.startProgram();
  const icon = await waitFor('the tray icon', async () => trayIcon(run));
  const panel = await waitFor('the panel window', async () => panelWindow(run));
  assert.ok(run.programLog().includes('system tray integration ready'), run.programLog());
  assert.equal(mapped(run, panel.id), false, 'the popup starts hidden');
  screenshotScreen(run, 'screen-icon');

  const clickIcon = (button) => {
    const centre = [String(icon.x + (icon.width >> 1)), String(icon.y + (icon.height >> 1))];
    x11(run, 'xdotool', 'mousemove', ...centre, 'click', String(button));
  };

  // A left click shows the panel centred under the icon, kept on the screen.
  clickIcon(1);
  await waitFor('the panel to show', async () => mapped(run, panel.id));
  await waitFor('the page to lay out', () => page.$('.footer__identity'));
  const shown = geometry(run, panel.id);
  const left = icon.x + (icon.width >> 1) - (shown.width >> 1);
  assert.equal(shown.x, Math.max(0, Math.min(left, run.screenWidth - shown.width)));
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
