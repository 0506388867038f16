// Runs one end-to-end scenario against the real program: in a fresh network namespace (only
// loopback) and D-Bus session, with its own HOME, XDG folders and TMPDIR; under Xvfb, with openbox
// and trayer on request; driven by puppeteer-core over the webview's DevTools endpoint on
// 127.0.0.1. Screenshots go to <artifacts>/<label>/<scenario>/<screen size>/, and each one is
// taken with the layout check of layout-check.mjs. Everything the harness starts it ends by PID.
//
// A scenario file calls `scenario(import.meta.url, options, body)`; options: `windowManager`
// (openbox), `tray` (trayer), `hosts` (the providers' hosts as the test hosts switch reads them),
// `env` (more variables for the program), `screens` (the X screens' sizes, default 1366x768; the
// program starts on the first, `run.useScreen(i)` moves the next start to another). The program
// and the artifacts folder come from TALLYFERN_E2E_PROGRAM and TALLYFERN_E2E_ARTIFACTS (set by
// CTest).
// Exit code 77 means skipped, with the reason printed.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import { checkLayout } from './layout-check.mjs';

export const SKIP = 77;
const DEVTOOLS_PORT = 9222;
const DEFAULT_SCREENS = ['1366x768'];
const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'web', 'package.json'));

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

function which(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).status === 0;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for a condition, checking every 100 ms, failing after `limit` ms; the limit only guards
// against a hang, no result depends on it.
export async function waitFor(what, check, limit = 60_000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(100);
  }
}

// A command through the page's bridge, answered as the page sees it.
export const invoke = (page, name, args = {}) =>
  page.evaluate((n, a) => window.__TALLYFERN_HOST__.invoke(n, a), name, args);

// The current screen's title; null on the dashboard.
export const title = (page) => page.$eval('.screen-header__title', (e) => e.textContent).catch(() => null);

// Waits for the screen slide, the list moves and the window's height to come to rest (the
// refreshing mark's endless spin aside).
export const settled = (page) =>
  waitFor('the motion to settle', () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const height = window.innerHeight;
          setTimeout(
            () =>
              resolve(
                height === window.innerHeight &&
                  !document.querySelector('.screen-page--leaving') &&
                  document
                    .getAnimations()
                    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
              ),
            150,
          );
        }),
    ),
  );

// A sanitizer build's settings reach the program, leak checking at exit on, with the
// suppressions of what Qt, its webview engine and the system libraries leave allocated at exit.
// Two checks stay off for the program, since system libraries trip them outside its code: the
// webview engine frees some objects with a sized delete of another type when a page closes, and
// the X keyboard library reads strings by strndup past their recorded end. A build without ASan
// ignores these settings.
function sanitizerOptions() {
  const env = {};
  for (const key of ['UBSAN_OPTIONS', 'TSAN_OPTIONS']) {
    if (process.env[key]) env[key] = process.env[key];
  }
  env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, 'new_delete_type_mismatch=0:strict_string_checks=0:detect_leaks=1'].filter(Boolean).join(':');
  const suppressions = join(here, '..', 'lsan.supp');
  env.LSAN_OPTIONS = [process.env.LSAN_OPTIONS, `suppressions=${suppressions}`].filter(Boolean).join(':');
  return env;
}

// The leak reports of every program run so far, each in full; empty when there are none.
function leakReports(processes) {
  return processes.list
    .filter((entry) => entry.name === 'program')
    .map((entry) => {
      const start = entry.output.indexOf('ERROR: LeakSanitizer');
      if (start < 0) return '';
      const end = entry.output.indexOf('\n', entry.output.indexOf('SUMMARY: ', start));
      return entry.output.slice(start, end < 0 ? undefined : end);
    })
    .filter(Boolean);
}

// Processes started inside the namespace, ended in reverse order.
class Processes {
  list = [];
  start(name, command, args, options = {}) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    const entry = { name, child, output: '', exited: null };
    child.stdout?.on('data', (d) => (entry.output += d));
    child.stderr?.on('data', (d) => (entry.output += d));
    child.on('exit', (code, signal) => (entry.exited = { code, signal }));
    this.list.push(entry);
    return entry;
  }
  async stopAll() {
    for (const entry of this.list.reverse()) {
      if (entry.exited || entry.child.pid === undefined) continue;
      process.kill(entry.child.pid, 'SIGTERM');
      const end = Date.now() + 10_000;
      while (!entry.exited && Date.now() < end) await sleep(50);
      if (!entry.exited) process.kill(entry.child.pid, 'SIGKILL');
    }
  }
}

async function startXvfb(processes, screens) {
  // The server picks a free display and writes its number to fd 3.
  const screenArgs = screens.flatMap((size, i) => ['-screen', String(i), `${size}x24`]);
  const xvfb = processes.start('Xvfb', 'Xvfb', ['-displayfd', '3', ...screenArgs, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  let text = '';
  xvfb.child.stdio[3].on('data', (d) => (text += d));
  const display = await waitFor(
    'Xvfb',
    async () => (/\d+\n/.test(text) ? `:${text.trim()}` : xvfb.exited ? { ended: xvfb.exited } : null),
    30_000,
  );
  if (typeof display !== 'string') {
    throw new Error(`Xvfb ended (${JSON.stringify(display.ended)}) before it took a display: ${xvfb.output}`);
  }
  return display;
}

async function devtoolsReady() {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: DEVTOOLS_PORT, path: '/json/version' }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on('error', () => resolve(false));
  });
}

// What a scenario body receives.
class Run {
  constructor({ env, processes, artifacts, program, home, display, screens }) {
    this.env = env;
    this.processes = processes;
    this.artifacts = artifacts;
    this.program = program;
    this.home = home;
    this.display = display;
    this.screens = screens;
    this.useScreen(0);
  }

  // The X screen the next program start (and the X tools run with `env`) use.
  useScreen(index) {
    this.screenSize = this.screens[index];
    [this.screenWidth, this.screenHeight] = this.screenSize.split('x').map(Number);
    this.env.DISPLAY = `${this.display}.${index}`;
  }

  // A file in the artifacts under the current screen size, its folder made.
  artifactPath(file) {
    const folder = join(this.artifacts, this.screenSize);
    mkdirSync(folder, { recursive: true });
    return join(folder, file);
  }

  // Starts the program and connects to its page; returns the puppeteer page.
  async startProgram(args = []) {
    this.app = this.processes.start('program', this.program, args, { env: this.env });
    await waitFor('the DevTools endpoint', async () => {
      if (this.app.exited) throw new Error(`the program ended early:\n${this.app.output}`);
      return devtoolsReady();
    });
    const puppeteer = require('puppeteer-core');
    this.browser = await puppeteer.connect({
      browserURL: `http://127.0.0.1:${DEVTOOLS_PORT}`,
      defaultViewport: null,
      protocolTimeout: 30_000,
    });
    this.page = await waitFor('the panel page', async () => {
      const pages = await this.browser.pages();
      return pages.find((p) => p.url().startsWith('tallyfern://app/'));
    });
    return this.page;
  }

  // Ends the program through its own quit command; answers its exit code.
  async quit() {
    this.page.evaluate(() => window.__TALLYFERN_HOST__.invoke('quit_app', {})).catch(() => undefined);
    await waitFor('the program to end', async () => this.app.exited);
    this.browser = undefined;
    const broken = this.app.output.split('\n').filter((line) => line.startsWith('thread rule broken'));
    if (broken.length > 0) throw new Error(`the program broke its thread rules:\n${broken.join('\n')}`);
    return this.app.exited.code;
  }

  // The program's output so far (stdout and stderr).
  programOutput() {
    return this.app?.output ?? '';
  }

  // The program's own log file, or empty.
  programLog() {
    const path = join(this.env.XDG_STATE_HOME, 'Tallyfern', 'logs', 'Tallyfern.log');
    return existsSync(path) ? readFileSync(path, 'utf8') : '';
  }

  // Saves the page as <name>.png once its motion has come to rest, then checks its layout as
  // drawn (`layout`: false skips both, or gives the check's options, such as more selectors where
  // an ellipsis is meant).
  async screenshot(name, { layout = {} } = {}) {
    const path = this.artifactPath(`${name}.png`);
    if (layout) await settled(this.page);
    await this.page.screenshot({ path });
    console.log(`screenshot: ${path}`);
    if (layout) await checkLayout(this.page, `${this.screenSize}/${name}`, layout);
    return path;
  }

  async close() {
    try {
      this.browser?.disconnect();
    } catch {
      // The program may already be gone.
    }
  }
}

async function inside(scenarioFile, options, body) {
  spawnSync('ip', ['link', 'set', 'lo', 'up']);
  const processes = new Processes();
  const home = process.env.HOME;
  let failed = false;
  let run;
  try {
    const screens = options.screens ?? DEFAULT_SCREENS;
    const display = await startXvfb(processes, screens);
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      USER: process.env.USER ?? 'root',
      TMPDIR: process.env.TMPDIR,
      XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME,
      XDG_DATA_HOME: process.env.XDG_DATA_HOME,
      XDG_STATE_HOME: process.env.XDG_STATE_HOME,
      XDG_CACHE_HOME: process.env.XDG_CACHE_HOME,
      XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      DISPLAY: display,
      LANG: 'C.UTF-8',
      QT_QPA_PLATFORM: 'xcb',
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      TALLYFERN_DEVTOOLS_PORT: String(DEVTOOLS_PORT),
      ...sanitizerOptions(),
      ...(options.env ?? {}),
    };
    // Providers' hosts (and the fakes' CA file) for a build with the test hosts switch on.
    if (options.hosts) {
      const hostsFile = join(home, 'test-hosts.json');
      writeFileSync(hostsFile, JSON.stringify(options.hosts));
      env.TALLYFERN_TEST_HOSTS = hostsFile;
    }
    if (options.windowManager) {
      screens.forEach((_, i) => processes.start('openbox', 'openbox', ['--sm-disable'], { env: { ...env, DISPLAY: `${display}.${i}` } }));
    }
    if (options.tray) {
      processes.start('trayer', 'trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120'], { env });
    }
    const label = basename(dirname(fileURLToPath(scenarioFile)));
    const name = basename(fileURLToPath(scenarioFile)).replace(/\.test\.mjs$/, '');
    run = new Run({
      env,
      processes,
      home,
      display,
      screens,
      program: process.env.TALLYFERN_E2E_PROGRAM,
      artifacts: join(process.env.TALLYFERN_E2E_ARTIFACTS, label, name),
    });
    // A leak at exit fails the scenario with the report, before the exit-code check it also
    // trips.
    const failure = await body(run).then(() => null, (error) => error);
    const leaks = leakReports(processes);
    if (leaks.length > 0) {
      // The scenario's own failure, by its place in the scenario file: a failed exit-code check
      // carries the program's output as its message.
      const place = String(failure?.stack ?? '').split('\n').find((line) => /^\s+at .*\.test\.mjs:\d+/.test(line));
      const also = failure ? `\n(the scenario failed as well${place ? `, ${place.trim()}` : ''})` : '';
      throw new Error(`the program leaked at exit:\n${leaks.join('\n\n')}${also}`);
    }
    if (failure) throw failure;
    console.log('scenario passed');
  } catch (error) {
    failed = true;
    console.error(error?.stack ?? String(error));
    if (run?.app) console.error(`--- program output ---\n${run.programOutput()}`);
  } finally {
    await run?.close();
    await processes.stopAll();
  }
  process.exit(failed ? 1 : 0);
}

function outside(scenarioFile) {
  const program = process.env.TALLYFERN_E2E_PROGRAM;
  if (!program || !existsSync(program)) skip(`the program was not found (${program ?? 'TALLYFERN_E2E_PROGRAM unset'})`);
  if (!process.env.TALLYFERN_E2E_ARTIFACTS) skip('TALLYFERN_E2E_ARTIFACTS is unset');
  for (const tool of ['Xvfb', 'unshare', 'dbus-run-session', 'ip']) {
    if (!which(tool)) skip(`${tool} is not installed`);
  }
  if (process.env.TALLYFERN_E2E_SKIP) skip(process.env.TALLYFERN_E2E_SKIP);
  try {
    require.resolve('puppeteer-core');
  } catch {
    skip('puppeteer-core is not installed (npm ci in web/)');
  }
  const probe = spawnSync('unshare', ['--net', 'true']);
  if (probe.status !== 0) skip('no network namespace can be made here (unshare --net needs root)');

  const home = mkdtempSync(join(tmpdir(), 'tallyfern-e2e-'));
  const folders = {
    HOME: home,
    TMPDIR: join(home, 'tmp'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env = { PATH: process.env.PATH, USER: process.env.USER ?? 'root', ...folders, TALLYFERN_E2E_INSIDE: '1' };
  for (const key of ['TALLYFERN_E2E_PROGRAM', 'TALLYFERN_E2E_ARTIFACTS', 'TALLYFERN_E2E_FAKE_PORTAL', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS',
    'TALLYFERN_E2E_REAL_PROGRAM', 'TALLYFERN_E2E_LIVE_FAKES', 'TALLYFERN_E2E_TEST_HOSTS']) {
    if (process.env[key]) env[key] = process.env[key];
  }
  // No proxy variables reach the scenario.
  const result = spawnSync(
    'unshare',
    ['--net', '--', 'dbus-run-session', '--', process.execPath, fileURLToPath(scenarioFile)],
    { env, stdio: 'inherit' },
  );
  rmSync(home, { recursive: true, force: true });
  process.exit(result.status ?? 1);
}

export async function scenario(scenarioFile, options, body) {
  if (process.env.TALLYFERN_E2E_INSIDE) {
    await inside(scenarioFile, options, body);
  } else {
    outside(scenarioFile);
  }
}

// The first element of `selector` whose trimmed text is `text`, once there is one.
export async function byText(page, selector, text) {
  return waitFor(`${selector} "${text}"`, async () => {
    for (const element of await page.$$(selector)) {
      if ((await element.evaluate((e) => e.textContent.trim())) === text) return element;
    }
    return null;
  });
}

// A gnome-keyring on the scenario's private bus, its login keyring unlocked with a password
// read from standard input.
export async function startKeyring(run) {
  const daemon = run.processes.start(
    'gnome-keyring-daemon',
    'gnome-keyring-daemon',
    ['--foreground', '--unlock', '--components=secrets'],
    { env: run.env, stdio: ['pipe', 'pipe', 'pipe'] },
  );
  daemon.child.stdin.end('tallyfern-e2e-password');
  await waitFor('the Secret Service on the bus', async () => {
    const probe = spawnSync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env: run.env, encoding: 'utf8', timeout: 5_000 },
    );
    if (daemon.exited) throw new Error(`gnome-keyring-daemon ended: ${daemon.output}`);
    return probe.status === 0 && /boolean true/.test(probe.stdout);
  }, 20_000);
}
