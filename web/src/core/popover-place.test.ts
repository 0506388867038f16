import { describe, expect, it } from 'vitest';
import { placeBeside } from './popover-place';

// A 320 by 500 content area whose top is 0.
const bounds = { left: 0, top: 0, right: 320, bottom: 500 };
const anchor = (top: number, left = 120, right = 290) => ({ left, right, top, bottom: top + 20 });

describe('popover placement', () => {
  it.each([
    // [anchor top, height, expected top, expected cap]
    ['room below: under the anchor', 100, 200, 127, null],
    ['no room below: above the anchor, not over it', 400, 200, 193, null],
    ['exactly fits below', 265, 200, 292, null],
    ['room on neither side, more below: capped below', 150, 400, 177, 315],
    ['room on neither side, more above: capped above, ending above the anchor', 300, 400, 8, 285],
  ])('%s', (_name, top, height, expectedTop, cap) => {
    const placed = placeBeside(anchor(top), { width: 240, height }, bounds, 7);
    expect(placed.top).toBe(expectedTop);
    expect(placed.maxHeight).toBe(cap);
    const bottom = placed.top + (placed.maxHeight ?? height);
    // Inside the area, and never across the anchor.
    expect(placed.top).toBeGreaterThanOrEqual(8);
    expect(bottom).toBeLessThanOrEqual(492);
    expect(bottom <= top || placed.top >= top + 20).toBe(true);
  });

  it.each([
    ['centred on the anchor when there is room', anchor(0, 100, 220), 240, 40],
    ['kept inside the right edge', anchor(0, 200, 300), 240, 72],
    ['kept inside the left edge', anchor(0, 0, 40), 240, 8],
    ['at the left edge when wider than the area', anchor(0, 100, 220), 400, 8],
  ])('%s', (_name, at, width, left) => {
    expect(placeBeside(at, { width, height: 50 }, bounds, 6).left).toBe(left);
  });

  it('follows an area that does not start at the window edge', () => {
    const placed = placeBeside(anchor(460), { width: 240, height: 100 }, { left: 0, top: 44, right: 320, bottom: 500 }, 6);
    expect(placed).toEqual({ left: 72, top: 354, maxHeight: null });
  });
});
