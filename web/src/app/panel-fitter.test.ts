import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostBridge } from '../host/bridge';
import type { Monitor } from '../host/types';
import { PanelFitter, PanelHeightControl } from './panel-fitter';

let sent: number[];
let invoked: string[];
let monitor: Monitor | null | 'fail';
let answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>;
let windowHeight: number;

beforeEach(() => {
  sent = [];
  invoked = [];
  monitor = null;
  answers = {};
  windowHeight = 600;
  window.__TALLYFERN_HOST__ = {
    invoke: (name, args) => {
      invoked.push(name);
      if (name === 'fit_panel_to_content') {
        sent.push(args.height as number);
        return Promise.resolve(true);
      }
      return answers[name]?.(args) ?? Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => undefined),
    currentMonitor: () => (monitor === 'fail' ? Promise.reject('x') : Promise.resolve(monitor)),
    scaleFactor: () => Promise.resolve(2),
    innerSize: () => Promise.resolve({ width: 640, height: windowHeight * 2 }),
    startDragging: () => Promise.resolve(),
    startResizeDragging: (direction) => {
      invoked.push(`drag ${direction}`);
      return Promise.resolve();
    },
  } satisfies HostBridge;
});
afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TALLYFERN_HOST__;
});

const workArea = (height: number, scaleFactor = 2): Monitor => ({
  name: null,
  scaleFactor,
  position: { x: 0, y: 0 },
  size: { width: 2000, height: height * scaleFactor },
  workArea: { position: { x: 0, y: 0 }, size: { width: 2000, height: height * scaleFactor } },
});

function sized(tag: string, className: string, height: number, parent: Element = document.body) {
  const element = document.createElement(tag);
  element.className = className;
  element.getBoundingClientRect = () => new DOMRect(0, 0, 320, height);
  parent.appendChild(element);
  return element;
}

// The page: content padded 14 + 12 around the stage, a 52 px footer and a 10 px handle.
function page(screen: string, height: number, withHeader = false) {
  document.body.innerHTML = '';
  if (withHeader) sized('header', 'screen-header', 44);
  const content = sized('div', 'content', 0);
  content.style.paddingTop = '14px';
  content.style.paddingBottom = '12px';
  const stage = sized('div', 'screen-stage', 0, content);
  const shown = sized('div', 'screen-page', height, stage);
  shown.dataset.screen = screen;
  sized('footer', 'footer', 52);
  sized('div', 'panel-resize-dragger', 10);
  return stage;
}

function fitter(screen: { value: string }, automatic = true, errors: string[] = []) {
  return new PanelFitter({
    screen: () => screen.value,
    anyRefreshing: () => false,
    reordering: () => false,
    automatic: () => automatic,
    reducedMotion: () => true,
    onError: (message) => errors.push(message),
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('PanelFitter', () => {
  it.each([
    [1000, 2000, 850],
    [200, 100, 240],
    [1000, 239.2 - 88, 240],
    [1000, 300.2 - 88, 301],
  ])('on a %d px work area fits %d px of page as %d', async (area, content, height) => {
    monitor = workArea(area);
    const stage = page('dashboard', content);
    await fitter({ value: 'dashboard' }).fit();
    await settle();
    expect(stage.style.height).toBe(`${content}px`);
    expect(sent).toEqual([height]);
  });

  it('limits to 680 without a monitor or a usable screen height', async () => {
    monitor = 'fail';
    Object.defineProperty(window.screen, 'availHeight', { value: 0, configurable: true });
    page('dashboard', 2000);
    await fitter({ value: 'dashboard' }).fit();
    await settle();
    expect(sent).toEqual([680]);
  });

  it('keeps the dashboard height on the settings screen, else the current height', async () => {
    monitor = workArea(1000);
    const screen = { value: 'settings' };
    const fit = fitter(screen);
    page('settings', 2000, true);
    await fit.fit();
    await settle();
    expect(sent).toEqual([600]);
    screen.value = 'dashboard';
    page('dashboard', 500 - 88);
    await fit.fit();
    screen.value = 'settings';
    page('settings', 2000, true);
    await fit.fit();
    await settle();
    expect(sent).toEqual([600, 500, 500]);
  });

  it('sizes the stage but sends nothing in manual mode', async () => {
    const stage = page('dashboard', 321);
    await fitter({ value: 'dashboard' }, false).fit();
    await settle();
    expect(stage.style.height).toBe('321px');
    expect(invoked).toEqual([]);
  });

  it('stops fitting for good after a failed request', async () => {
    const errors: string[] = [];
    answers = {};
    window.__TALLYFERN_HOST__!.invoke = (name) => {
      invoked.push(name);
      return Promise.reject('gone');
    };
    page('dashboard', 300);
    const fit = fitter({ value: 'dashboard' }, true, errors);
    await fit.fit();
    await settle();
    await fit.fit();
    await settle();
    expect(invoked).toEqual(['fit_panel_to_content']);
    expect(errors).toEqual(['Tallyfern window could not adapt to its content.']);
  });
});

describe('PanelHeightControl', () => {
  it('starts one resize, then switches to automatic after it, then starts another', async () => {
    answers.begin_panel_resize = () => Promise.resolve('top');
    let mode = 'manual';
    answers.get_panel_height_mode = () => Promise.resolve(mode);
    answers.set_panel_height_automatic = () => {
      mode = 'automatic';
      return Promise.resolve(null);
    };
    let fits = 0;
    const control = new PanelHeightControl(() => fits++, () => undefined);
    const first = control.press(1000, 1);
    const second = control.press(1300, 1);
    await Promise.all([first, second]);
    expect(invoked).toEqual([
      'begin_panel_resize',
      'drag North',
      'lock_panel_resize_axis',
      'get_panel_height_mode',
      'set_panel_height_automatic',
      'get_panel_height_mode',
    ]);
    expect(control.mode.value).toBe('automatic');
    expect(fits).toBe(1);
    invoked = [];
    await control.press(1500, 1);
    expect(invoked[0]).toBe('begin_panel_resize');
    expect(control.edge.value).toBe('top');
  });

  it('reports a resize that cannot start and still settles it', async () => {
    answers.begin_panel_resize = () => Promise.reject('Tallyfern window is unavailable.');
    const errors: string[] = [];
    const control = new PanelHeightControl(() => undefined, (message) => errors.push(message));
    await control.press(0, 1);
    expect(errors).toEqual(['Tallyfern panel resize could not be started.']);
    expect(invoked).toEqual(['begin_panel_resize', 'lock_panel_resize_axis', 'get_panel_height_mode']);
  });

  it('lets only the newest mode read count and reports a failed change', async () => {
    let answer!: (mode: string) => void;
    answers.get_panel_height_mode = () => new Promise((resolve) => (answer = resolve));
    answers.set_panel_height_manual = () => Promise.reject('no');
    const errors: string[] = [];
    const control = new PanelHeightControl(() => undefined, (message) => errors.push(message));
    const read = control.readMode();
    const stale = answer;
    control.setModeLocally('manual');
    stale('automatic');
    await read;
    expect(control.mode.value).toBe('manual');
    const change = control.changeMode('manual');
    await settle();
    answer('manual');
    await change;
    expect(errors).toEqual(['Tallyfern could not change the panel height mode.']);
  });
});
