// The page's half of the panel height: the fitter measures the shown screen, works out the window
// height it needs and sends heights to the core one at a time, animated with the spring; the
// height modes and the resize handles let the user pick a height of their own.
import { signal } from '@preact/signals';
import { hasShell } from '../host/bridge';
import * as client from '../host/client';
import type { PanelHeightMode, PanelResizeEdge } from '../host/types';
import { SPRING_DURATION_MS, springEase } from '../core/motion';

export const MINIMUM_PANEL_HEIGHT = 240;
export const DISPLAY_SHARE = 0.85;
export const FALLBACK_LIMIT = 680;
export const MORPH_SETTLE_MS = 34;
export const DOUBLE_PRESS_MS = 400;

export const FIT_FAILED = 'Tallyfern window could not adapt to its content.';
export const MODE_CHANGE_FAILED = 'Tallyfern could not change the panel height mode.';
export const RESIZE_FAILED = 'Tallyfern panel resize could not be started.';

export function panelLimit(usableHeight: number): number {
  return Number.isFinite(usableHeight) && usableHeight > 0
    ? Math.max(MINIMUM_PANEL_HEIGHT, Math.floor(usableHeight * DISPLAY_SHARE))
    : FALLBACK_LIMIT;
}

export function clampPanelHeight(height: number, limit: number): number {
  return Math.min(limit, Math.max(MINIMUM_PANEL_HEIGHT, Math.ceil(height)));
}

export interface FitterInputs {
  screen: () => string;
  anyRefreshing: () => boolean;
  reordering: () => boolean;
  automatic: () => boolean;
  reducedMotion: () => boolean;
  onError: (message: string) => void;
}

function heightOf(element: Element | null): number {
  return element ? element.getBoundingClientRect().height : 0;
}

function padding(value: string): number {
  const parsed = Number.parseFloat(value);
  return Number.isFinite(parsed) ? parsed : 0;
}

async function usableHeight(): Promise<number> {
  try {
    const monitor = await client.currentMonitor();
    if (monitor) return monitor.workArea.size.height / monitor.scaleFactor;
  } catch {
    // Falls back to the screen's own figure.
  }
  return window.screen?.availHeight ?? Number.NaN;
}

async function logicalHeight(): Promise<number> {
  const [size, scale] = await Promise.all([client.innerSize(), client.scaleFactor()]);
  return size.height / scale;
}

export class PanelFitter {
  private fitFrame = 0;
  private animationFrame = 0;
  private generation = 0;
  private enabled = true;
  private morphing = false;
  private morphTimer: ReturnType<typeof setTimeout> | null = null;
  private sending = false;
  private wanted: number | null = null;
  private dashboardHeight: number | null = null;

  constructor(private readonly inputs: FitterInputs) {}

  scheduleFit(): void {
    if (this.fitFrame) cancelAnimationFrame(this.fitFrame);
    this.fitFrame = 0;
    if (this.suspended()) {
      this.cancelAnimation();
      return;
    }
    this.fitFrame = requestAnimationFrame(() => {
      this.fitFrame = 0;
      void this.fit();
    });
  }

  beginContentMorph(): void {
    this.cancelAnimation();
    if (this.morphTimer !== null) clearTimeout(this.morphTimer);
    this.morphTimer = null;
    this.morphing = this.inputs.automatic() && !this.inputs.reducedMotion();
    if (!this.morphing) {
      this.scheduleFit();
      return;
    }
    this.morphTimer = setTimeout(() => {
      this.morphTimer = null;
      this.morphing = false;
      this.scheduleFit();
    }, SPRING_DURATION_MS + MORPH_SETTLE_MS);
  }

  dispose(): void {
    if (this.morphTimer !== null) clearTimeout(this.morphTimer);
    this.morphTimer = null;
    this.morphing = false;
    if (this.fitFrame) cancelAnimationFrame(this.fitFrame);
    this.fitFrame = 0;
    this.cancelAnimation();
  }

  private suspended(): boolean {
    return this.inputs.reordering() || (this.inputs.screen() === 'dashboard' && this.inputs.anyRefreshing());
  }

  private cancelAnimation(): void {
    this.wanted = null;
    if (this.animationFrame) cancelAnimationFrame(this.animationFrame);
    this.animationFrame = 0;
    this.generation += 1;
  }

  // One measurement and, in automatic mode, one height target.
  async fit(): Promise<void> {
    if (this.suspended()) return;
    const screen = this.inputs.screen();
    const page = [...document.querySelectorAll<HTMLElement>('.screen-page')].find(
      (element) => element.dataset.screen === screen,
    );
    const content = document.querySelector<HTMLElement>('.content');
    const stage = document.querySelector<HTMLElement>('.screen-stage');
    if (!page || !content || !stage) return;
    const rendered = page.getBoundingClientRect().height;
    const pageHeight = rendered > 0 ? rendered : page.offsetHeight || page.scrollHeight;
    stage.style.height = `${pageHeight}px`;
    if (!this.inputs.automatic() || !hasShell() || !this.enabled) return;

    const style = getComputedStyle(content);
    const chrome = heightOf(document.querySelector('.floating-chrome'));
    const needed =
      pageHeight +
      padding(style.paddingTop) +
      padding(style.paddingBottom) +
      heightOf(document.querySelector('.screen-header')) +
      heightOf(document.querySelector('.footer')) +
      heightOf(document.querySelector('.panel-resize-dragger')) +
      chrome;
    const limit = panelLimit(await usableHeight());
    const fitted = clampPanelHeight(needed, limit);
    if (screen === 'dashboard') this.dashboardHeight = fitted - chrome;

    let current: number | null = null;
    let target = fitted;
    if (screen === 'settings') {
      if (this.dashboardHeight !== null) {
        target = clampPanelHeight(this.dashboardHeight + chrome, limit);
      } else {
        current = await logicalHeight().catch(() => Number.NaN);
        if (!Number.isFinite(current)) return;
        target = clampPanelHeight(Math.round(current), limit);
      }
    }
    if (this.inputs.reducedMotion() || this.morphing) {
      this.cancelAnimation();
      this.send(target);
      return;
    }
    if (current === null) {
      current = await logicalHeight().catch(() => Number.NaN);
      if (!Number.isFinite(current)) return;
    }
    this.cancelAnimation();
    const generation = this.generation;
    if (Math.abs(current - target) <= 1) return;
    const from = current;
    const start = performance.now();
    const step = (time: number) => {
      if (generation !== this.generation || !this.inputs.automatic()) return;
      const progress = Math.min(1, Math.max(0, time - start) / SPRING_DURATION_MS);
      this.send(Math.round(from + (target - from) * springEase(progress)));
      this.animationFrame = progress < 1 ? requestAnimationFrame(step) : 0;
    };
    this.animationFrame = requestAnimationFrame(step);
  }

  private send(height: number): void {
    this.wanted = height;
    if (!this.sending) void this.pump();
  }

  private async pump(): Promise<void> {
    this.sending = true;
    try {
      while (this.wanted !== null && this.enabled && this.inputs.automatic()) {
        const height = this.wanted;
        this.wanted = null;
        try {
          await client.fitPanelToContent(height);
        } catch {
          this.wanted = null;
          this.enabled = false;
          this.inputs.onError(FIT_FAILED);
        }
      }
    } finally {
      this.sending = false;
    }
  }
}

// The height mode, the resize edge and the handle presses, kept in order by tickets and a chain.
export class PanelHeightControl {
  readonly mode = signal<PanelHeightMode>('automatic');
  readonly edge: ReturnType<typeof signal<PanelResizeEdge>>;
  private ticket = 0;
  private chain: Promise<unknown> = Promise.resolve();
  private lastPress: number | null = null;
  private resize: Promise<void> | null = null;

  constructor(
    private readonly onAutomatic: () => void,
    private readonly onError: (message: string) => void,
    windows = false,
  ) {
    this.edge = signal<PanelResizeEdge>(windows ? 'top' : 'bottom');
  }

  readMode(): Promise<void> {
    if (!hasShell()) return Promise.resolve();
    const ticket = ++this.ticket;
    return client.getPanelHeightMode().then(
      (mode) => {
        if (ticket !== this.ticket) return;
        this.mode.value = mode;
        if (mode === 'automatic') this.onAutomatic();
      },
      () => undefined,
    );
  }

  setModeLocally(mode: PanelHeightMode): void {
    this.ticket += 1;
    this.mode.value = mode;
  }

  changeMode(mode: PanelHeightMode): Promise<void> {
    if (!hasShell()) return Promise.resolve();
    const ticket = ++this.ticket;
    const call = this.chain.then(() =>
      mode === 'automatic' ? client.setPanelHeightAutomatic() : client.setPanelHeightManual(),
    );
    this.chain = call.catch(() => undefined);
    return call.then(
      () => (ticket === this.ticket ? this.readMode() : undefined),
      () => {
        if (ticket !== this.ticket) return;
        this.onError(MODE_CHANGE_FAILED);
        return this.readMode();
      },
    );
  }

  // Resolves once every mode change made so far has reached the core.
  pendingChanges(): Promise<void> {
    return this.chain.then(() => undefined);
  }

  readEdge(): Promise<void> {
    if (!hasShell()) return Promise.resolve();
    return client.getPanelResizeEdge().then(
      (edge) => {
        this.edge.value = edge;
      },
      () => undefined,
    );
  }

  // A primary-button press on a handle at the given time; clicks is the pointer's click count.
  press(time: number, clicks: number): Promise<void> {
    const double = clicks > 1 || (this.lastPress !== null && time - this.lastPress <= DOUBLE_PRESS_MS);
    if (double) {
      this.lastPress = null;
      const running = this.resize ?? Promise.resolve();
      return running.then(() => this.changeMode('automatic'));
    }
    this.lastPress = time;
    const resize = this.startResize();
    this.resize = resize;
    return resize.finally(() => {
      if (this.resize === resize) this.resize = null;
    });
  }

  private async startResize(): Promise<void> {
    await this.pendingChanges();
    try {
      const edge = await client.beginPanelResize();
      this.edge.value = edge;
      this.setModeLocally('manual');
      await client.startResizeDragging(edge === 'top' ? 'North' : 'South');
    } catch {
      this.onError(RESIZE_FAILED);
    }
    await client.lockPanelResizeAxis().catch(() => undefined);
    await this.readMode();
  }
}
