import { describe, expect, it } from 'vitest';
import { slideOffset, springDurationMs, springEase } from './motion';

describe('spring', () => {
  it('starts at 0, ends exactly at 1 and overshoots between', () => {
    expect(springEase(0)).toBe(0);
    expect(springEase(-0.5)).toBe(0);
    expect(springEase(Number.NaN)).toBe(0);
    expect(springEase(1)).toBe(1);
    expect(springEase(1.2)).toBe(1);
    const samples = Array.from({ length: 99 }, (_, i) => springEase((i + 1) / 100));
    expect(Math.max(...samples)).toBeGreaterThan(1);
    expect(Math.max(...samples)).toBeLessThan(1.1);
    expect(samples[0]).toBeGreaterThan(0);
  });

  it('lasts 630 ms, or nothing with reduced motion', () => {
    expect(springDurationMs(false)).toBeCloseTo(630, 6);
    expect(springDurationMs(true)).toBe(0);
  });

  it('slides pages in from their side', () => {
    expect(slideOffset(0, 320, 1)).toBe(320);
    expect(slideOffset(0, 320, -1)).toBe(-320);
    expect(slideOffset(1, 320, -1) === 0).toBe(true);
  });
});
