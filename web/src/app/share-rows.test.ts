import { describe, expect, it } from 'vitest';
import { ProviderCatalogView } from '../dashboard/catalog-view';
import type { AppSettings, ProviderCatalog, ProviderLayout, ProviderSnapshot } from '../host/types';
import { buildShareRows } from './share-rows';

const now = Date.parse('2026-06-10T12:00:00Z');

const catalogJson = {
  providers: [
    {
      id: 'p',
      displayName: 'P',
      shortName: 'P',
      metrics: [
        { id: 'p.weekly', label: 'Weekly', source: { kind: 'quota', sourceId: 'weekly', sessionWindow: false } },
        { id: 'p.credit', label: 'Credit', source: { kind: 'quota', sourceId: 'credit', sessionWindow: false } },
        { id: 'p.plan', label: 'Plan', source: { kind: 'status', sourceId: 'plan' } },
        { id: 'p.tier', label: 'Tier', source: { kind: 'status', sourceId: 'tier' } },
        { id: 'p.balance', label: 'Balance', source: { kind: 'value', sourceId: 'balance' } },
        { id: 'p.missing', label: 'Missing', source: { kind: 'quota', sourceId: 'gone', sessionWindow: false } },
      ],
    },
  ],
  apiKeyProviderIds: [],
} as unknown as ProviderCatalog;

const built = ProviderCatalogView.build(catalogJson);
if (!built.ok) throw new Error(built.error);
const catalog = built.view;

const snapshot = {
  providerId: 'p',
  plan: null,
  quotas: [
    { id: 'weekly', label: 'Weekly', usedPercent: 85, resetsAt: null, periodSeconds: 0, format: 'percent', usedValue: null, limitValue: null, estimated: false },
    { id: 'credit', label: 'Credit', usedPercent: 0, resetsAt: null, periodSeconds: 0, format: 'dollars', usedValue: 12.5, limitValue: null, estimated: false },
  ],
  valueMetrics: [{ id: 'balance', label: 'Balance', values: [{ number: 1500, kind: 'dollars', estimated: false }], expiriesAt: [] }],
  statusMetrics: [
    { id: 'plan', label: 'Plan', text: 'Pro', tone: 'neutral' },
    { id: 'tier', label: 'Tier', text: 'Gold', tone: 'neutral' },
  ],
  notices: [{ id: 'n', title: 'Heads up', message: 'Maintenance', tone: 'info' }],
  usage: {},
  warnings: [],
  refreshedAt: '2026-06-10T11:00:00Z',
} as unknown as ProviderSnapshot;

const metric = (id: string, section: 'alwaysVisible' | 'onDemand') => ({ id, enabled: true, section, pinned: false });

function layout(expanded: boolean): ProviderLayout {
  return {
    id: 'p',
    enabled: true,
    detected: true,
    expanded,
    metrics: [
      metric('p.weekly', 'alwaysVisible'),
      metric('p.plan', 'alwaysVisible'),
      metric('p.tier', 'alwaysVisible'),
      metric('p.credit', 'onDemand'),
      metric('p.balance', 'onDemand'),
      metric('p.missing', 'onDemand'),
    ],
  };
}

const settings = (usageDisplay: 'used' | 'left') =>
  ({ usageDisplay, resetDisplay: 'countdown', timeFormat: 'system', alwaysShowPacing: false }) as unknown as AppSettings;

describe('buildShareRows', () => {
  it('shows a collapsed card without its on-demand metrics, notices first, condensing a status run', () => {
    const rows = buildShareRows(catalog, snapshot, layout(false), settings('used'), now);
    expect(rows.map((row) => [row.kind, row.label, row.kind === 'text' ? row.condensed : null])).toEqual([
      ['text', 'Heads up', false],
      ['quota', 'Weekly', null],
      ['text', 'Plan', false],
      ['text', 'Tier', true],
    ]);
    // A healthy-looking window at 85 percent is drawn in the warning colour.
    expect(rows[1]).toMatchObject({ reading: '85% used', severity: 'warning', fillPercent: 85, trailing: 'Reset unavailable' });
  });

  it('adds the on-demand metrics of an expanded card; a spent-only dollars window reads spent in left mode', () => {
    const rows = buildShareRows(catalog, snapshot, layout(true), settings('left'), now);
    expect(rows.map((row) => row.label)).toEqual(['Heads up', 'Weekly', 'Plan', 'Tier', 'Credit', 'Balance', 'Missing']);
    expect(rows[1]).toMatchObject({ reading: '15% left', fillPercent: 15 });
    expect(rows[4]).toMatchObject({ kind: 'quota', reading: '$12.50 spent' });
    expect(rows[5]).toMatchObject({ kind: 'text', value: '$1.5K', condensed: false });
    expect(rows[6]).toMatchObject({ kind: 'quota', reading: 'No data', trailing: 'Reset unavailable', fillPercent: 0, severity: 'normal' });
  });
});
