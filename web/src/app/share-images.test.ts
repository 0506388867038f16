import { describe, expect, it } from 'vitest';
import {
  canvasSurface,
  drawProviderImage,
  drawTotalImage,
  legendTop,
  fitText,
  rowHeight,
  type Context2D,
  type ShareRow,
  type SurfaceFactory,
  type ThemeColours,
} from './share-images';

// A 2D context that records what is drawn; every character measures 6 px.
function recorder() {
  const texts: Array<{ text: string; x: number; y: number; font: string; align: string; colour: unknown }> = [];
  const fills: Array<{ colour: unknown; path: string[] }> = [];
  let path: string[] = [];
  const context = {
    fillStyle: '' as unknown,
    font: '',
    textAlign: 'left',
    textBaseline: 'alphabetic',
    save() {},
    restore() {},
    scale() {},
    translate() {},
    fillRect(x: number, y: number, w: number, h: number) {
      fills.push({ colour: context.fillStyle, path: [`rect ${x} ${y} ${w} ${h}`] });
    },
    fillText(text: string, x: number, y: number) {
      texts.push({ text, x, y, font: context.font, align: context.textAlign, colour: context.fillStyle });
    },
    measureText: (text: string) => ({ width: text.length * 6 }) as TextMetrics,
    beginPath() {
      path = [];
    },
    closePath() {},
    moveTo(x: number, y: number) {
      path.push(`M ${x} ${y}`);
    },
    lineTo() {},
    arc() {},
    arcTo(x1: number, y1: number) {
      path.push(`A ${x1} ${y1}`);
    },
    quadraticCurveTo() {},
    fill() {
      fills.push({ colour: context.fillStyle, path });
    },
  };
  let size: [number, number] = [0, 0];
  const surface: SurfaceFactory = (width, height) => {
    size = [width, height];
    return { canvas: {} as HTMLCanvasElement, context: context as unknown as Context2D };
  };
  return { texts, fills, surface, size: () => size };
}

const colours: ThemeColours = {
  background: '#fff',
  surface: '#f3f3f4',
  text: '#171719',
  secondary: '#727278',
  track: '#dfdfdf',
  fill: '#1689ef',
  warning: '#e5a400',
  critical: '#e3483f',
  provider: () => '#10a37f',
};

describe('provider image', () => {
  it('is 360 x 121 with its note when there are no rows', () => {
    const drawn = recorder();
    drawProviderImage({ providerId: 'codex', displayName: 'Codex', plan: null, rows: [] }, colours, drawn.surface);
    expect(drawn.size()).toEqual([360, 121]);
    expect(drawn.texts).toContainEqual(
      expect.objectContaining({ text: 'No metrics to show', x: 180, y: 82, align: 'center', colour: '#727278' }),
    );
    expect(drawn.texts[0]).toMatchObject({ text: 'Codex', x: 48, y: 31, font: '600 15px system-ui' });
  });

  it('stacks rows by their heights and fits their texts', () => {
    const rows: ShareRow[] = [
      {
        kind: 'quota',
        label: 'Weekly',
        reading: '85% used',
        trailing: 'Resets in 2d 3h',
        fillPercent: 0.4,
        severity: 'warning',
        paceLabel: '~5% spare',
      },
      { kind: 'text', label: 'Status', value: 'Active', condensed: false },
      { kind: 'text', label: 'Tier', value: 'x'.repeat(40), condensed: true },
    ];
    const drawn = recorder();
    drawProviderImage({ providerId: 'claude@ab12cd34', displayName: 'Claude', plan: 'Max', rows }, colours, drawn.surface);
    expect(drawn.size()).toEqual([360, 50 + 10 + 64 + 27 + 23 + 16]);
    expect(drawn.texts.find((t) => t.text === 'Max')).toMatchObject({ x: 48 + 36 + 6, y: 31 });
    expect(drawn.texts.find((t) => t.text === '~5% spare')).toMatchObject({ x: 330, y: 55 + 23, align: 'right' });
    expect(drawn.texts.find((t) => t.text === 'Status')).toMatchObject({ y: 55 + 64 + 17 });
    const tier = drawn.texts.find((t) => t.text.startsWith('xxx'))!;
    expect(tier.y).toBe(55 + 64 + 27 + 15);
    expect(tier.text.endsWith('…')).toBe(true);
    expect(tier.text.length * 6).toBeLessThanOrEqual(178);
    // A visible fill is never narrower than 5 px, in the severity's colour.
    const fill = drawn.fills.find((f) => f.colour === '#e5a400')!;
    expect(fill.path[0]).toBe(`M ${30 + 2.5} ${55 + 31}`);
  });

  it('gives row heights by kind', () => {
    expect(rowHeight({ kind: 'trend', label: 'Trend', daily: [] })).toBe(37);
    expect(rowHeight({ kind: 'text', label: 'a', value: 'b', condensed: true })).toBe(23);
  });
});

describe('text fitting', () => {
  const measure = { measureText: (text: string) => ({ width: text.length * 6 }) as TextMetrics };

  it('keeps a text that fits and shortens one that does not', () => {
    expect(fitText(measure, 'Claude', 36)).toBe('Claude');
    expect(fitText(measure, 'Claude Max', 36)).toBe('Claud…');
    expect(fitText(measure, 'Claude', 1)).toBe('C…');
  });
});

describe('canvas', () => {
  it('fails with "Canvas unavailable" without a 2D context', () => {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = (() => null) as typeof original;
    try {
      expect(() => canvasSurface(360, 121)).toThrow('Canvas unavailable');
    } finally {
      HTMLCanvasElement.prototype.getContext = original;
    }
  });
});

describe('total image', () => {
  it('is 320 x 187 and centres one legend row beside the ring', () => {
    const drawn = recorder();
    drawTotalImage(
      {
        period: 'yesterday',
        metric: 'cost',
        centre: 12.4,
        emptyLine: 'No spend yesterday',
        slices: [{ providerId: 'claude@x', name: 'Claude', value: 12.4, path: null }],
      },
      colours,
      drawn.surface,
    );
    expect(drawn.size()).toEqual([320, 187]);
    expect(legendTop(61, 1)).toBe(61 + 41);
    expect(drawn.texts.find((t) => t.text === 'Claude')).toMatchObject({ x: 161, y: 61 + 41 + 15 });
    expect(drawn.texts.find((t) => t.text === '$12.40')).toMatchObject({ x: 296, align: 'right' });
    expect(drawn.texts.find((t) => t.text === '$12')).toMatchObject({ x: 76, y: 61 + 51, align: 'center' });
    expect(drawn.texts.find((t) => t.text === 'dollars')).toMatchObject({ y: 61 + 65 });
    expect(drawn.texts.find((t) => t.text === 'Yesterday')).toMatchObject({ font: '600 11px system-ui', colour: '#171719' });
    expect(drawn.texts.find((t) => t.text === 'Today')).toMatchObject({ font: '500 11px system-ui', colour: '#727278' });
  });

  it('draws the empty-period line without a centre value', () => {
    const drawn = recorder();
    drawTotalImage(
      { period: 'today', metric: 'tokens', centre: null, emptyLine: 'No usage today', slices: [] },
      colours,
      drawn.surface,
    );
    expect(drawn.texts.at(-1)).toMatchObject({ text: 'No usage today', x: 160, y: 61 + 56, align: 'center' });
  });
});
