import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmationSheet } from '../app/confirmation-sheet';
import type { AppSettings, BootstrapState, MetricLayout, ProviderDescriptor } from '../host/types';
import { CustomizeDetail, CustomizeList, PILL_MS, STARS_DENIED } from './customize';
import { calls, screenContext, type ContextSetup } from './fixtures/context';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function showList(setup: ContextSetup = {}) {
  const context = screenContext(setup);
  await act(() => render(<CustomizeList context={context} />, root));
  return context.handlers;
}

async function showDetail(providerId: string, setup: ContextSetup = {}) {
  const context = screenContext(setup);
  await act(() => render(<CustomizeDetail context={context} providerId={providerId} apiKeys={noKeys} />, root));
  return context.handlers;
}

const noKeys = { state: () => Promise.resolve(null), save: vi.fn(), remove: vi.fn() };
const saved = (handler: unknown) => calls(handler) as unknown as AppSettings[];
const layoutOf = (settings: AppSettings, id: string) => settings.providers.find((p) => p.id === id)!;
const grip = (name: string) => root.querySelector<HTMLElement>(`[aria-label="Move ${name}"]`)!;
const altKey = (target: Element, key: 'ArrowUp' | 'ArrowDown') =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, altKey: true, bubbles: true, cancelable: true })));

// A third provider, known to the catalog, between the fixture's two.
function withThird(state: BootstrapState, enabled: boolean) {
  const rename = <T extends { id: string }>(items: T[] | undefined) => items?.map((item) => ({ ...item, id: item.id.replace('codex.', 'grok.') }));
  const codex = structuredClone(state.catalog.providers.find((p) => p.id === 'codex')!) as ProviderDescriptor;
  state.catalog.providers.push({ ...codex, id: 'grok', displayName: 'Grok', metrics: rename(codex.metrics) });
  const settings = state.settings.settings as unknown as AppSettings;
  const layout = structuredClone(layoutOf(settings, 'codex'));
  settings.providers.splice(1, 0, { ...layout, id: 'grok', enabled, metrics: rename(layout.metrics)! });
}

describe('provider list', () => {
  it('shows one row per known provider with its count, switch and chevron', async () => {
    const h = await showList({
      change: (s) => s.providers.push({ id: 'unknown', enabled: true, detected: false, expanded: false, metrics: [] }),
    });
    const rows = [...root.querySelectorAll('.customize-list > .provider-list-row')];
    expect(rows.map((row) => row.querySelector('.provider-list-main b')?.textContent)).toEqual(['Claude', 'Codex']);
    expect(rows[0].querySelector('small')?.textContent).toBe('9 metrics');
    // Screen readers hear the name the row shows, not the provider's id.
    expect(rows[0].querySelector('input')?.getAttribute('aria-label')).toBe('Enable Claude');
    act(() => root.querySelector<HTMLButtonElement>('[aria-label="Customize Codex"]')!.click());
    act(() => rows[0].querySelector<HTMLButtonElement>('.provider-list-main')!.click());
    expect(vi.mocked(h.onOpenProvider).mock.calls).toEqual([
      ['codex', true],
      ['claude', true],
    ]);
    act(() => root.querySelector<HTMLButtonElement>('.settings-link[aria-label="Settings"]')!.click());
    expect(h.onSettings).toHaveBeenCalledTimes(1);
  });

  it('names a renamed provider by its custom name in the switch and the chevron', async () => {
    await showList({ change: (s) => (s.providerNames = { codex: 'Work Codex' }) });
    expect(root.querySelector('[aria-label="Enable Work Codex"]')).not.toBeNull();
    expect(root.querySelector('[aria-label="Customize Work Codex"]')).not.toBeNull();
  });

  it('a switch writes only that provider enabled', async () => {
    const h = await showList();
    act(() => root.querySelector<HTMLInputElement>('[aria-label="Enable Codex"]')!.click());
    const [next] = saved(h.onCustomizationChange);
    expect(next.providers.map((p) => [p.id, p.enabled])).toEqual([
      ['claude', true],
      ['codex', false],
    ]);
  });

  it('moving across a disabled provider leaves it after the enabled ones', async () => {
    const h = await showList({ fixture: (state) => withThird(state, false) });
    altKey(grip('Claude'), 'ArrowDown');
    const [next] = saved(h.onCustomizationChange);
    expect(next.providers.map((p) => p.id)).toEqual(['codex', 'claude', 'grok']);
    expect(h.onReorderStart).toHaveBeenCalledTimes(1);
    expect(h.onReorderEnd).toHaveBeenCalledWith(true, false);
  });

  it('a disabled row is neither draggable nor tabbable', async () => {
    const h = await showList({ fixture: (state) => withThird(state, false) });
    const row = grip('Grok').closest('.provider-list-row')!;
    expect(row.classList.contains('inactive')).toBe(true);
    expect(row.hasAttribute('data-reorder-group')).toBe(false);
    expect(row.hasAttribute('data-reorder-id')).toBe(false);
    expect(grip('Grok').tabIndex).toBe(-1);
    expect(grip('Claude').tabIndex).toBe(0);
    altKey(grip('Grok'), 'ArrowUp');
    expect(h.onCustomizationChange).not.toHaveBeenCalled();
  });
});

describe('provider detail', () => {
  const metricIds = (layout: { metrics: MetricLayout[] }, section: MetricLayout['section']) =>
    layout.metrics.filter((m) => m.section === section).map((m) => m.id);

  it('draws the two sections with names, stars only on pinnable metrics and hidden rows marked', async () => {
    await showDetail('claude');
    expect(root.querySelector('section.customize-detail')?.getAttribute('aria-label')).toBe('Customize Claude');
    const groups = [...root.querySelectorAll('.metric-section')];
    expect(groups.map((g) => g.getAttribute('aria-label'))).toEqual(['Always Visible metrics', 'On Demand metrics']);
    const trend = grip('Usage Trend').closest('.customize-metric-row')!;
    expect(trend.querySelector('.pin-button')).toBeNull();
    const session = grip('Session').closest('.customize-metric-row')!;
    expect(session.querySelector('.pin-button.pinned')?.getAttribute('aria-label')).toBe('Unpin Session');
    expect(root.querySelectorAll('.customize-metric-row.disabled').length).toBe(2);
  });

  it('refuses a third star, counting a hidden one, and un-starring makes room', async () => {
    vi.useFakeTimers();
    const hide = (s: AppSettings) => {
      const claude = layoutOf(s, 'claude');
      claude.metrics.find((m) => m.id === 'claude.weekly')!.enabled = false;
    };
    const context = screenContext({ change: hide });
    await act(() => render(<CustomizeDetail context={context} providerId="claude" apiKeys={noKeys} />, root));
    const pin = (label: string) => root.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;
    act(() => pin('Pin Extra Usage').click());
    expect(context.handlers.onCustomizationChange).not.toHaveBeenCalled();
    const pill = root.querySelector('.customization-pill[role="status"]')!;
    expect(pill.textContent).toBe(STARS_DENIED);
    expect(pill.classList.contains('customization-pill--denied')).toBe(true);
    act(() => pin('Unpin Session').click());
    expect(root.querySelector('.customization-pill')?.textContent).toBe('Removed from menu bar');
    const [next] = saved(context.handlers.onCustomizationChange);
    expect(layoutOf(next, 'claude').metrics.filter((m) => m.pinned).map((m) => m.id)).toEqual(['claude.weekly']);
    await act(() => void vi.advanceTimersByTime(PILL_MS));
    expect(root.querySelector('.customization-pill')).toBeNull();
  });

  it('drops the only Always Visible metric on the empty On Demand zone and leaves a zone behind', async () => {
    const only = (s: AppSettings) => {
      const claude = layoutOf(s, 'claude');
      claude.metrics.forEach((m) => (m.section = 'alwaysVisible'));
      claude.metrics.splice(1);
    };
    const h = await showDetail('claude', { change: only });
    const zone = root.querySelector<HTMLElement>('.metric-section:last-child .empty-drop-zone')!;
    expect(zone.textContent).toBe('Drag metrics here');
    expect(zone.dataset.reorderId).toBe('section:onDemand');
    altKey(grip('Session'), 'ArrowDown');
    const [next] = saved(h.onCustomizationChange);
    expect(metricIds(layoutOf(next, 'claude'), 'onDemand')).toEqual(['claude.session']);
    const context = screenContext({ change: (s) => Object.assign(s, next) });
    await act(() => render(<CustomizeDetail context={context} providerId="claude" apiKeys={noKeys} />, root));
    const first = root.querySelector('.metric-section .empty-drop-zone') as HTMLElement;
    expect(first.dataset.reorderId).toBe('section:alwaysVisible');
  });

  it('moves a metric across the section border into the other section', async () => {
    const h = await showDetail('codex');
    // The last Always Visible metric (Usage Trend) moves onto the first On Demand one, which
    // stands before it in the list, so it lands in front of it.
    altKey(grip('Usage Trend'), 'ArrowDown');
    const [next] = saved(h.onCustomizationChange);
    const codex = layoutOf(next, 'codex');
    expect(metricIds(codex, 'alwaysVisible')).toEqual(['codex.session', 'codex.weekly']);
    expect(metricIds(codex, 'onDemand').slice(0, 2)).toEqual(['codex.trend', 'codex.spark']);
  });

  it('a metric switch writes that metric only', async () => {
    const h = await showDetail('claude');
    act(() => root.querySelector<HTMLInputElement>('[aria-label="Show Usage Trend"]')!.click());
    const [next] = saved(h.onCustomizationChange);
    expect(layoutOf(next, 'claude').metrics.find((m) => m.id === 'claude.trend')!.enabled).toBe(false);
    expect(next.providers[1]).toEqual(layoutOf(screenContext().settingsState.settings as unknown as AppSettings, 'codex'));
  });

  it('puts the name section first for a renamable provider and the API key section after the metrics', async () => {
    const context = screenContext();
    const keys = { state: () => Promise.resolve({ providerId: 'claude', status: 'notSet' }), save: vi.fn(), remove: vi.fn() };
    await act(() => render(<CustomizeDetail context={context} providerId="claude" apiKeys={keys} />, root));
    await settle();
    const parts = [...root.querySelector('.customize-detail')!.children].map((child) => child.className);
    expect(parts).toEqual(['provider-name-section', 'metric-section', 'metric-section', 'api-key-section']);
    await act(() => render(<CustomizeDetail context={context} providerId="codex" apiKeys={noKeys} />, root));
    await settle();
    expect(root.querySelector('.provider-name-section, .api-key-section')).toBeNull();
  });

  it('draws nothing without a layout', async () => {
    await showDetail('missing');
    expect(root.innerHTML).toBe('');
  });
});

describe('confirmation sheet', () => {
  it('ignores Escape while pending and cancels with it otherwise', async () => {
    const cancel = vi.fn();
    const draw = (pending: boolean) =>
      act(() =>
        render(
          <ConfirmationSheet title="Reset All Customization?" message="m" confirmLabel="Reset All" pending={pending} onConfirm={vi.fn()} onCancel={cancel} />,
          root,
        ),
      );
    await draw(true);
    await settle();
    const sheet = root.querySelector('.confirmation-sheet')!;
    expect(root.querySelector('.confirmation-sheet__confirm')?.textContent).toBe('Resetting…');
    act(() => void sheet.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(cancel).not.toHaveBeenCalled();
    await draw(false);
    act(() => void sheet.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});
