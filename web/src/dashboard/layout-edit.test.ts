import { describe, expect, it } from 'vitest';
import type { AppSettings, MetricLayout, ProviderLayout } from '../host/types';
import { ALWAYS_VISIBLE_DROP_ID, moveMetric, moveProvider, ON_DEMAND_DROP_ID } from './layout-edit';

const provider = (id: string, enabled: boolean, metrics: MetricLayout[] = []): ProviderLayout => ({
  id,
  enabled,
  detected: true,
  expanded: false,
  metrics,
});
const metric = (id: string, section: MetricLayout['section'], enabled = true): MetricLayout => ({
  id,
  enabled,
  section,
  pinned: false,
});
const settingsWith = (providers: ProviderLayout[]) => ({ providers }) as AppSettings;

describe('dashboard reorder edits', () => {
  it('moves the first enabled provider last among the enabled, disabled ones after', () => {
    const settings = settingsWith([
      provider('a', true),
      provider('x', false),
      provider('b', true),
      provider('c', true),
      provider('y', false),
    ]);
    expect(moveProvider(settings, 'a', 'c').providers.map((p) => p.id)).toEqual(['b', 'c', 'a', 'x', 'y']);
    expect(moveProvider(settings, 'c', 'a').providers.map((p) => p.id)).toEqual(['c', 'a', 'b', 'x', 'y']);
    expect(moveProvider(settings, 'b', 'b')).toBe(settings);
  });

  it('moves a metric onto another with its section, and onto the divider after the last on-demand one', () => {
    const settings = settingsWith([
      provider('p', true, [metric('s', 'alwaysVisible'), metric('w', 'alwaysVisible'), metric('t', 'onDemand'), metric('h', 'alwaysVisible', false)]),
    ]);
    const onto = moveMetric(settings, 'p', 's', 't').providers[0].metrics;
    expect(onto.map((m) => [m.id, m.section])).toEqual([
      ['w', 'alwaysVisible'],
      ['t', 'onDemand'],
      ['s', 'onDemand'],
      ['h', 'alwaysVisible'],
    ]);
    const divider = moveMetric(settings, 'p', 's', ON_DEMAND_DROP_ID).providers[0].metrics;
    expect(divider.map((m) => m.id)).toEqual(['w', 't', 's', 'h']);
    expect(divider[2].section).toBe('onDemand');
  });

  it('drops on the divider with nothing on demand at the end of the list', () => {
    const settings = settingsWith([provider('p', true, [metric('s', 'alwaysVisible'), metric('w', 'alwaysVisible')])]);
    const metrics = moveMetric(settings, 'p', 's', ON_DEMAND_DROP_ID).providers[0].metrics;
    expect(metrics.map((m) => [m.id, m.section])).toEqual([
      ['w', 'alwaysVisible'],
      ['s', 'onDemand'],
    ]);
  });

  it.each([
    ['after the last Always Visible one', [metric('a', 'alwaysVisible'), metric('t', 'onDemand'), metric('d', 'onDemand')], 'd', ['a', 'd', 't']],
    ['to the front of an empty Always Visible', [metric('t', 'onDemand'), metric('d', 'onDemand')], 'd', ['d', 't']],
  ])('drops on the Always Visible zone %s', (_name, metrics, moved, order) => {
    const next = moveMetric(settingsWith([provider('p', true, metrics)]), 'p', moved, ALWAYS_VISIBLE_DROP_ID).providers[0].metrics;
    expect(next.map((m) => m.id)).toEqual(order);
    expect(next.find((m) => m.id === moved)?.section).toBe('alwaysVisible');
  });

  it('ignores a drop on a section it does not know', () => {
    const settings = settingsWith([provider('p', true, [metric('s', 'alwaysVisible')])]);
    expect(moveMetric(settings, 'p', 's', 'section:elsewhere').providers[0]).toBe(settings.providers[0]);
  });
});
