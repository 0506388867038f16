import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import type { AppSettings, UpdateCheckResult } from '../host/types';
import { ProviderCatalogView } from './catalog-view';
import { Dashboard, type DashboardProps } from './dashboard';
import { testRoot } from './fixtures/root';
import { bootstrap, catalogView, FIXTURE_NOW, settings, usage } from './fixtures/states';

const { root, show: draw } = testRoot();

function props(overrides: Partial<DashboardProps> = {}): DashboardProps {
  return {
    viewState: usage(),
    catalog: catalogView(),
    renamableProviderIds: ['claude'],
    settings: settings(),
    now: FIXTURE_NOW,
    reducedMotion: true,
    updateStatus: null,
    installingUpdate: false,
    updateProgress: null,
    updateError: null,
    onSettingsChange: vi.fn(),
    onCustomizationChange: vi.fn(),
    onReorderStart: vi.fn(),
    onReorderEnd: vi.fn(),
    onCustomize: vi.fn(),
    onOpenProviderCustomize: vi.fn(),
    onRenameProvider: vi.fn(),
    onShare: vi.fn(),
    onShareTotal: vi.fn(() => Promise.resolve(true)),
    onRefresh: vi.fn(() => Promise.resolve()),
    onOpenProviderLink: vi.fn(),
    onContentMorph: vi.fn(),
    onInstallUpdate: vi.fn(),
    onOpenUpdatePage: vi.fn(),
    ...overrides,
  };
}

const show = (p: DashboardProps) => draw(<Dashboard {...p} />);

const card = (id: string) => root.querySelector<HTMLElement>(`[data-provider-id="${id}"]`) as HTMLElement;
const texts = (element: Element, selector: string) =>
  [...element.querySelectorAll(selector)].map((e) => e.textContent?.trim());

async function contextMenu(target: Element, init: MouseEventInit) {
  await act(() => {
    target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, ...init }));
  });
}

describe('dashboard cards', () => {
  it('shows the cards in the settings order with their readings', async () => {
    await show(props({ settings: settings((s) => s.providers.reverse()) }));
    expect(texts(root, '.provider-name')).toEqual(['Codex', 'Claude']);
    expect(card('claude').querySelector('.plan')?.textContent).toBe('Max');
    expect(texts(card('claude'), '.metric__label')).toEqual(['Session', 'Weekly', 'Extra Usage']);
    expect(texts(card('claude'), '.metric__value')).toEqual(['58% left', '39% left', 'No data']);
  });

  it('shows an enabled provider without state with its name, no plan or badge and No data rows', async () => {
    await show(props({ viewState: usage((p) => delete p.claude) }));
    const claude = card('claude');
    expect(claude.querySelector('.provider-name')?.textContent).toBe('Claude');
    expect(claude.querySelector('.plan')).toBeNull();
    expect(claude.querySelector('.status-badge')).toBeNull();
    expect(texts(claude, '.metric--no-data .metric__value')).toEqual(['No data', 'No data', 'No data']);
    expect(texts(claude, '.metric--no-data .metric__reset')).toEqual(['Reset unavailable', 'Reset unavailable', 'Reset unavailable']);
  });

  it('marks a stale snapshot Outdated, but not a stale provider without snapshot', async () => {
    await show(
      props({
        viewState: usage((p) => {
          p.claude.stale = true;
          p.codex.stale = true;
          p.codex.snapshot = null;
        }),
      }),
    );
    const badge = card('claude').querySelector('.provider-header .status-badge');
    expect(badge?.getAttribute('data-tooltip')).toBe('Last updated 2m ago');
    expect(badge?.textContent).toBe('Outdated. Last updated 2m ago');
    expect(card('codex').querySelector('.provider-header .status-badge')).toBeNull();
  });

  it('shows the spinner and Retrying… for a refreshing provider with an error', async () => {
    await show(
      props({
        viewState: usage((p) => {
          p.codex.refreshing = true;
          p.codex.error = 'Codex could not be reached.';
          p.codex.errorKind = 'network';
        }),
      }),
    );
    const codex = card('codex');
    expect(codex.querySelector('.provider-status-slot.active [aria-label="Refreshing"]')).not.toBeNull();
    expect(codex.querySelector('.provider-status-slot .provider-warning')).toBeNull();
    const retry = codex.querySelector('.provider-error-row__actions button') as HTMLButtonElement;
    expect(retry.textContent).toBe('Retrying…');
    expect(retry.getAttribute('aria-label')).toBe('Retrying Codex');
    expect(retry.getAttribute('aria-disabled')).toBe('true');
    expect(codex.querySelector('[role="alert"]')?.textContent).toBe('Codex could not be reached.');
  });

  it('shows provider texts with markup as plain text', async () => {
    await show(
      props({
        viewState: usage((p) => {
          p.claude.error = '<img src=x onerror=alert(1)>';
          if (p.claude.snapshot) p.claude.snapshot.warnings = ['<i>careful</i>'];
        }),
      }),
    );
    const notice = card('codex').querySelector('.provider-notice-row--warning') as HTMLElement;
    expect(notice.getAttribute('role')).toBe('status');
    expect(notice.textContent).toContain('<b>Weekly</b> limit is close');
    expect(notice.querySelector('b')).toBeNull();
    expect(card('claude').querySelector('img')).toBeNull();
    expect(card('claude').querySelector('[role="alert"]')?.textContent).toBe('<img src=x onerror=alert(1)>');
  });

  it('draws a quoted command of an error as code, and the tooltip without the backticks', async () => {
    await show(
      props({
        viewState: usage((p) => {
          p.claude.error = 'Not logged in. Run `claude` to authenticate.';
        }),
      }),
    );
    const alert = card('claude').querySelector('[role="alert"]') as HTMLElement;
    expect(alert.textContent).toBe('Not logged in. Run claude to authenticate.');
    expect(alert.querySelector('code')?.textContent).toBe('claude');
    expect(card('claude').querySelector('.provider-warning')?.getAttribute('data-tooltip')).toBe(
      'Not logged in. Run claude to authenticate.',
    );
  });

  it('hides the total card when no shown provider has a usage metric', async () => {
    const state = bootstrap();
    for (const provider of state.catalog.providers) {
      provider.metrics = (provider.metrics ?? []).filter((m) => m.source.kind !== 'usage');
    }
    const catalog = (ProviderCatalogView.build(state.catalog) as { view: ProviderCatalogView }).view;
    await show(props({ catalog }));
    expect(root.querySelector('[data-total-spend]')).toBeNull();
    await show(props());
    expect(root.querySelector('[data-total-spend]')).not.toBeNull();
  });

  it('shows the empty state when no provider is shown', async () => {
    await show(props({ settings: settings((s) => s.providers.forEach((p) => (p.enabled = false))) }));
    expect(root.querySelector('.empty-dashboard')?.textContent).toBe('Turn on Customize to choose what to show.');
  });

  it('expands a card through the divider and saves the layout', async () => {
    const p = props();
    await show(p);
    const divider = card('codex').querySelector('.demand-divider') as HTMLButtonElement;
    expect(divider.getAttribute('aria-label')).toBe('Show more');
    await act(() => divider.click());
    expect(p.onContentMorph).toHaveBeenCalledTimes(1);
    const saved = (p.onSettingsChange as ReturnType<typeof vi.fn>).mock.calls[0][0] as AppSettings;
    expect(saved.providers.find((l) => l.id === 'codex')?.expanded).toBe(true);
    await show({ ...p, settings: saved });
    expect(card('codex').querySelector('.demand-divider')?.getAttribute('aria-label')).toBe('Show less');
    expect(texts(card('codex'), '.provider-links button')).toEqual(['Status', 'Dashboard']);
  });
});

describe('dashboard context menus', () => {
  it('disables a third star and keeps Unstar on the starred metrics', async () => {
    const s = settings((record) => {
      const codex = record.providers.find((l) => l.id === 'codex');
      codex?.metrics.forEach((m) => (m.pinned = m.id === 'codex.session' || m.id === 'codex.weekly'));
      if (codex) codex.expanded = true;
    });
    await show(props({ settings: s }));
    const target = (id: string) => card('codex').querySelector(`[data-reorder-id="${id}"]`) as HTMLElement;
    await contextMenu(target('codex.rateLimitResets'), { button: 2, clientX: 20, clientY: 20 });
    const star = [...root.querySelectorAll<HTMLButtonElement>('.context-menu button')].find(
      (b) => b.textContent === 'Star for menu bar',
    );
    expect(star?.disabled).toBe(true);
    await contextMenu(target('codex.session'), { button: 2, clientX: 20, clientY: 20 });
    expect(texts(root, '.context-menu [role="menuitem"]')).toEqual(['Hide', 'Unstar', 'Refresh Codex', 'Customize…']);
    expect(root.querySelectorAll('.context-menu')).toHaveLength(1);
  });

  it('leaves Rename… out for a provider that is not renamable and clamps with 174 px', async () => {
    await show(props());
    const height = window.innerHeight;
    await contextMenu(card('codex').querySelector('.provider-header') as Element, {
      button: 2,
      clientX: 5000,
      clientY: 5000,
    });
    const menu = root.querySelector('.context-menu') as HTMLElement;
    expect(texts(menu, '[role="menuitem"]')).toEqual(['Hide Codex', 'Refresh Codex', 'Customize…', 'Share Screenshot']);
    expect(menu.style.top).toBe(`${height - 174}px`);
    expect(menu.style.left).toBe(`${window.innerWidth - 196}px`);
    await contextMenu(card('claude').querySelector('.provider-header') as Element, {
      button: 2,
      clientX: 5000,
      clientY: 5000,
    });
    const renamable = root.querySelector('.context-menu') as HTMLElement;
    expect(texts(renamable, '[role="menuitem"]')).toContain('Rename…');
    expect(renamable.style.top).toBe(`${height - 204}px`);
  });

  it('moves a menu drawn larger than its nominal size back inside the window', async () => {
    const real = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('context-menu') ? new DOMRect(0, 0, 202, 230) : real.call(this);
    });
    try {
      await show(props());
      await contextMenu(card('codex').querySelector('.provider-header') as Element, { button: 2, clientX: 5000, clientY: 5000 });
      const menu = root.querySelector('.context-menu') as HTMLElement;
      expect(menu.style.left).toBe(`${window.innerWidth - 208}px`);
      expect(menu.style.top).toBe(`${window.innerHeight - 236}px`);
      // A menu at the pointer that fits stays there.
      await contextMenu(card('codex').querySelector('.provider-header') as Element, { button: 2, clientX: 30, clientY: 40 });
      expect([menu.style.left, menu.style.top]).toEqual(['30px', '40px']);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('hides a provider from its menu and focuses the first item when opened from the keyboard', async () => {
    const p = props();
    await show(p);
    await contextMenu(card('claude').querySelector('.provider-header') as Element, { button: 0, clientX: 0, clientY: 0 });
    const first = root.querySelector<HTMLButtonElement>('.context-menu [role="menuitem"]') as HTMLButtonElement;
    expect(document.activeElement).toBe(first);
    expect(root.querySelector('.context-menu')?.getAttribute('style')).toContain('left: 6px');
    await act(() => first.click());
    const saved = (p.onCustomizationChange as ReturnType<typeof vi.fn>).mock.calls[0][0] as AppSettings;
    expect(saved.providers.find((l) => l.id === 'claude')?.enabled).toBe(false);
    expect(root.querySelector('.context-menu')).toBeNull();
  });
});

describe('dashboard reordering and banners', () => {
  it('moves the first card after the last with Alt+Down on its grip', async () => {
    const p = props();
    await show(p);
    const grip = card('claude').querySelector('.drag-grip') as HTMLElement;
    grip.focus();
    await act(() => {
      grip.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', altKey: true, bubbles: true, cancelable: true }));
    });
    const saved = (p.onCustomizationChange as ReturnType<typeof vi.fn>).mock.calls[0][0] as AppSettings;
    expect(saved.providers.map((l) => l.id)).toEqual(['codex', 'claude']);
    expect(p.onReorderStart).toHaveBeenCalled();
    expect(p.onReorderEnd).toHaveBeenCalledWith(true, false);
  });

  it('keeps a dismissed update version hidden until another version is offered', async () => {
    const offer = (version: string): UpdateCheckResult => ({
      available: true,
      currentVersion: '1.1.0',
      version,
      body: '<script>notes</script>',
      installable: true,
      releaseUrl: 'https://example.invalid/releases/latest',
    });
    const p = props({ updateStatus: offer('1.2.0') });
    await show(p);
    expect(root.querySelector('.update-banner')).not.toBeNull();
    expect(root.querySelector('.update-notes')?.textContent).toBe('What’s new<script>notes</script>');
    await act(() => (root.querySelector('.hint-card__dismiss') as HTMLButtonElement).click());
    const saved = (p.onSettingsChange as ReturnType<typeof vi.fn>).mock.calls[0][0] as AppSettings;
    expect(saved.dismissedUpdateVersion).toBe('1.2.0');
    await show({ ...p, settings: saved });
    expect(root.querySelector('.update-banner')).toBeNull();
    await show({ ...p, settings: saved, updateStatus: offer('1.3.0') });
    expect(root.querySelector('.update-banner h2')?.textContent).toBe('Update Available');
  });

  it('dismisses the welcome card', async () => {
    const p = props();
    await show(p);
    await act(() => (root.querySelector('.detection-card .dismiss') as HTMLButtonElement).click());
    expect((p.onSettingsChange as ReturnType<typeof vi.fn>).mock.calls[0][0].detectionNoticeDismissed).toBe(true);
  });
});

