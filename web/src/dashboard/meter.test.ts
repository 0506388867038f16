import { describe, expect, it } from 'vitest';
import type { QuotaWindow } from '../host/types';
import { meterFill, paceMarker, quotaReading } from './meter';

const w = (extra: Partial<QuotaWindow>): QuotaWindow => ({
  id: 'w',
  label: 'Weekly',
  usedPercent: 30,
  resetsAt: null,
  periodSeconds: 0,
  format: 'percent',
  usedValue: null,
  limitValue: null,
  estimated: false,
  ...extra,
});

describe('meter and reading', () => {
  it('reads 70 % left at 30 % used in left mode, with the marker mirrored', () => {
    expect(meterFill(w({}), 'left')).toBe(70);
    expect(meterFill(w({}), 'used')).toBe(30);
    expect(quotaReading(w({}), 'left')).toEqual({ text: '70% left', tooltip: '30% used' });
    expect(paceMarker(40, 'left')).toBe(60);
    expect(paceMarker(40, 'used')).toBe(40);
  });

  it.each([
    [{ format: 'count', usedValue: 12, limitValue: 50, unit: ' ' }, 'used', '12 requests used', '38 requests left'],
    [{ format: 'count', usedValue: 60, limitValue: 50, unit: 'calls' }, 'left', '0 calls left', '60 calls used'],
    [{ format: 'dollars', usedValue: 2.5, limitValue: 10 }, 'used', '$2.50 spent', '$7.50 left'],
    [{ format: 'dollars', usedValue: 2.5, limitValue: null }, 'used', '$2.50 spent', null],
    [{ format: 'dollars', usedValue: 2.5, limitValue: null }, 'left', '$2.50 spent', '$2.50 spent'],
    [{ usedPercent: 120 }, 'used', '100% used', '0% left'],
  ] as const)('reading %o in %s mode', (extra, display, text, tooltip) => {
    expect(quotaReading(w(extra), display)).toEqual({ text, tooltip });
  });

  it('fills a dollars window from its amounts without further rounding', () => {
    expect(meterFill(w({ format: 'dollars', usedValue: 1.234, limitValue: 3 }), 'used')).toBeCloseTo(41);
    expect(meterFill(w({ format: 'dollars', usedValue: 9.996, limitValue: 10 }), 'left')).toBe(0);
  });
});
