// Pictures of a provider card and of the total-spend card, drawn afresh on an off-screen canvas
// from the data the cards show, in the current theme's colours, at four times their size; and
// the copy of a canvas to the clipboard as one PNG item, or the fallback text.
import { formatSpend, spendCenterParts, type SpendMetric } from '../core/format';
import { providerFamily, providerMarkColour, providerMarkPath, providerMarkViewBox } from '../core/icons';

export type ShareRow =
  | {
      kind: 'quota';
      label: string;
      reading: string;
      trailing: string;
      fillPercent: number;
      severity: 'normal' | 'warning' | 'critical';
      paceLabel: string | null;
    }
  | { kind: 'trend'; label: string; daily: ReadonlyArray<{ tokens: number }> }
  | { kind: 'text'; label: string; value: string; condensed: boolean };

export const CANVAS_UNAVAILABLE = 'Canvas unavailable';
export const PNG_UNAVAILABLE = 'PNG unavailable';

const SCALE = 4;
const FONT = 'system-ui';

export function rowHeight(row: ShareRow): number {
  if (row.kind === 'quota') return 64;
  if (row.kind === 'trend') return 37;
  return row.condensed ? 23 : 27;
}

export interface ThemeColours {
  background: string;
  surface: string;
  text: string;
  secondary: string;
  track: string;
  fill: string;
  warning: string;
  critical: string;
  provider: (providerId: string) => string;
}

// The theme's colours as the document computes them now.
export function themeColours(root: Element = document.documentElement): ThemeColours {
  const style = getComputedStyle(root);
  const read = (name: string) => style.getPropertyValue(name).trim();
  return {
    background: read('--tray'),
    surface: read('--card'),
    text: read('--text'),
    secondary: read('--secondary'),
    track: read('--meter-track'),
    fill: read('--meter-fill'),
    warning: read('--meter-warning'),
    critical: read('--meter-critical'),
    provider: (id) => read(`--provider-${providerFamily(id)}`) || read('--provider'),
  };
}

export type Context2D = Pick<
  CanvasRenderingContext2D,
  | 'save'
  | 'restore'
  | 'scale'
  | 'translate'
  | 'fillRect'
  | 'fillText'
  | 'measureText'
  | 'beginPath'
  | 'closePath'
  | 'moveTo'
  | 'lineTo'
  | 'arc'
  | 'arcTo'
  | 'quadraticCurveTo'
  | 'fill'
> & {
  fillStyle: CanvasRenderingContext2D['fillStyle'];
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
};

export interface Surface {
  canvas: HTMLCanvasElement;
  context: Context2D;
}

// A canvas of the given CSS size at four times the pixels, drawing scaled by 4.
export type SurfaceFactory = (width: number, height: number) => Surface;

export const canvasSurface: SurfaceFactory = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width * SCALE;
  canvas.height = Math.ceil(height * SCALE);
  const context = canvas.getContext('2d');
  if (!context) throw new Error(CANVAS_UNAVAILABLE);
  context.scale(SCALE, SCALE);
  context.textBaseline = 'alphabetic';
  return { canvas, context };
};

// The text, shortened with an ellipsis until it fits the width.
export function fitText(context: Pick<Context2D, 'measureText'>, text: string, width: number): string {
  if (context.measureText(text).width <= width) return text;
  let shortened = text;
  while (shortened.length > 1) {
    shortened = shortened.slice(0, -1);
    if (context.measureText(`${shortened}…`).width <= width) break;
  }
  return `${shortened}…`;
}

function roundedRect(context: Context2D, x: number, y: number, width: number, height: number, radius: number) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + width, y, x + width, y + height, r);
  context.arcTo(x + width, y + height, x, y + height, r);
  context.arcTo(x, y + height, x, y, r);
  context.arcTo(x, y, x + width, y, r);
  context.closePath();
  context.fill();
}

function text(
  context: Context2D,
  value: string,
  x: number,
  y: number,
  font: string,
  colour: string,
  align: CanvasTextAlign = 'left',
  width?: number,
) {
  context.font = font;
  context.fillStyle = colour;
  context.textAlign = align;
  context.fillText(width === undefined ? value : fitText(context, value, width), x, y);
}

function drawMark(context: Context2D, providerId: string, colour: string) {
  const data = providerMarkPath(providerId);
  if (!data || typeof Path2D !== 'function') return;
  const box = providerMarkViewBox(providerId).trim().split(/[\s,]+/).map(Number);
  let scale = 22 / 100;
  let originX = 16;
  let originY = 16;
  if (box.length === 4 && box.every(Number.isFinite) && box[2] > 0 && box[3] > 0) {
    const [minX, minY, w, h] = box;
    scale = Math.min(22 / w, 22 / h);
    originX = 16 + (22 - w * scale) / 2 - minX * scale;
    originY = 16 + (22 - h * scale) / 2 - minY * scale;
  }
  context.save();
  context.translate(originX, originY);
  context.scale(scale, scale);
  context.fillStyle = colour;
  (context as CanvasRenderingContext2D).fill(new Path2D(data));
  context.restore();
}

function drawRow(context: Context2D, row: ShareRow, y: number, colours: ThemeColours) {
  if (row.kind === 'quota') {
    text(context, row.label, 30, y + 23, `600 13px ${FONT}`, colours.text, 'left', row.paceLabel ? 150 : 300);
    if (row.paceLabel) text(context, row.paceLabel, 330, y + 23, `12px ${FONT}`, colours.secondary, 'right');
    context.fillStyle = colours.track;
    roundedRect(context, 30, y + 31, 300, 5, 3);
    const width = Math.max(row.fillPercent > 0 ? 5 : 0, (300 * row.fillPercent) / 100);
    if (width > 0) {
      context.fillStyle =
        row.severity === 'critical' ? colours.critical : row.severity === 'warning' ? colours.warning : colours.fill;
      roundedRect(context, 30, y + 31, width, 5, Math.min(3, width / 2));
    }
    text(context, row.reading, 30, y + 52, `500 12px ${FONT}`, colours.text, 'left', 130);
    text(context, row.trailing, 330, y + 52, `12px ${FONT}`, colours.secondary, 'right', 155);
    return;
  }
  if (row.kind === 'trend') {
    text(context, row.label, 30, y + 23, `600 12px ${FONT}`, colours.text);
    const days = row.daily.length > 0 ? row.daily.slice(-30) : [{ tokens: 0 }];
    const count = days.length;
    const peak = Math.max(1, ...days.map((day) => day.tokens));
    const barWidth = Math.max(1, (150 - 1.5 * (count - 1)) / count);
    context.fillStyle = colours.fill;
    days.forEach((day, index) => {
      const height = Math.max(day.tokens > 0 ? 3 : 2, (day.tokens / peak) * 18);
      const x = 180 + index * (barWidth + 1.5);
      roundedRect(context, x, y + 9 + 18 - height, barWidth, height, Math.min(1, barWidth / 2));
    });
    return;
  }
  const baseline = y + (row.condensed ? 15 : 17);
  text(context, row.label, 30, baseline, `600 12px ${FONT}`, colours.text, 'left', 112);
  text(context, row.value, 330, baseline, `12px ${FONT}`, colours.text, 'right', 178);
}

export interface ProviderImageInput {
  providerId: string;
  displayName: string;
  plan: string | null;
  rows: readonly ShareRow[];
}

export function drawProviderImage(
  { providerId, displayName, plan, rows }: ProviderImageInput,
  colours: ThemeColours = themeColours(),
  surface: SurfaceFactory = canvasSurface,
): HTMLCanvasElement {
  const rowsHeight = rows.length > 0 ? rows.reduce((sum, row) => sum + rowHeight(row), 0) : 45;
  const width = 360;
  const height = 50 + 10 + rowsHeight + 16;
  const { canvas, context } = surface(width, height);
  context.fillStyle = colours.background;
  context.fillRect(0, 0, width, height);
  drawMark(context, providerId, providerMarkColour(providerId) ?? colours.text);
  text(context, displayName, 48, 31, `600 15px ${FONT}`, colours.text);
  if (plan) {
    context.font = `600 15px ${FONT}`;
    const x = 48 + context.measureText(displayName).width + 6;
    text(context, plan, x, 31, `12px ${FONT}`, colours.secondary, 'left', 344 - x);
  }
  context.fillStyle = colours.surface;
  roundedRect(context, 16, 50, 328, 10 + rowsHeight, 12);
  if (rows.length === 0) {
    text(context, 'No metrics to show', 180, 82, `12px ${FONT}`, colours.secondary, 'center');
  }
  let y = 55;
  for (const row of rows) {
    drawRow(context, row, y, colours);
    y += rowHeight(row);
  }
  return canvas;
}

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(PNG_UNAVAILABLE))), 'image/png');
  });
}

// One image/png clipboard item where the webview offers them, else the fallback text.
export async function copyCanvas(canvas: HTMLCanvasElement, fallbackText: string): Promise<void> {
  const png = await canvasPng(canvas);
  if (typeof ClipboardItem === 'function' && typeof navigator.clipboard?.write === 'function') {
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
  } else {
    await navigator.clipboard.writeText(fallbackText);
  }
}

export type SpendPeriod = 'today' | 'yesterday' | 'last30Days';

export interface TotalImageSlice {
  providerId: string;
  // The display name, custom names applied.
  name: string;
  value: number;
  // The ring segment's outline in the ring's own 104-pixel square, or null when it has none.
  path: string | null;
}

export interface TotalImageInput {
  period: SpendPeriod;
  metric: SpendMetric;
  // The centre value, or null for the metric's empty-period line.
  centre: number | null;
  emptyLine: string;
  slices: readonly TotalImageSlice[];
}

const PERIODS: ReadonlyArray<[SpendPeriod, string]> = [
  ['today', 'Today'],
  ['yesterday', 'Yesterday'],
  ['last30Days', '30 Days'],
];

export function legendTop(y1: number, rows: number): number {
  return y1 + (104 - rows * 22) / 2;
}

export function drawTotalImage(
  { period, metric, centre, emptyLine, slices }: TotalImageInput,
  colours: ThemeColours = themeColours(),
  surface: SurfaceFactory = canvasSurface,
): HTMLCanvasElement {
  const { canvas, context } = surface(320, 187);
  context.fillStyle = colours.background;
  context.fillRect(0, 0, 320, 187);
  context.fillStyle = colours.surface;
  roundedRect(context, 10, 10, 300, 167, 12);

  const y0 = 22;
  context.fillStyle = colours.track;
  roundedRect(context, 24, y0, 272, 27, 13.5);
  const third = (272 - 6) / 3;
  const selected = Math.max(
    0,
    PERIODS.findIndex(([key]) => key === period),
  );
  context.fillStyle = colours.background;
  roundedRect(context, 27 + selected * third, y0 + 3, third, 21, 10.5);
  PERIODS.forEach(([, label], index) => {
    const active = index === selected;
    text(
      context,
      label,
      27 + index * third + third / 2,
      y0 + 18,
      `${active ? 600 : 500} 11px ${FONT}`,
      active ? colours.text : colours.secondary,
      'center',
    );
  });

  const y1 = 61;
  if (centre === null || !Number.isFinite(centre)) {
    text(context, emptyLine, 160, y1 + 56, `12px ${FONT}`, colours.secondary, 'center');
    return canvas;
  }
  if (typeof Path2D === 'function') {
    context.save();
    context.translate(24, y1);
    for (const slice of slices) {
      if (!slice.path) continue;
      context.fillStyle = colours.provider(slice.providerId);
      (context as CanvasRenderingContext2D).fill(new Path2D(slice.path));
    }
    context.restore();
  }
  const parts = spendCenterParts(centre, metric);
  text(context, parts.primary, 76, y1 + 51, `600 13px ${FONT}`, colours.text, 'center');
  text(context, parts.unit, 76, y1 + 65, `600 9px ${FONT}`, colours.secondary, 'center');

  const top = legendTop(y1, slices.length);
  slices.forEach((slice, index) => {
    const rowTop = top + index * 22;
    const baseline = rowTop + 15;
    context.fillStyle = colours.provider(slice.providerId);
    context.beginPath();
    context.arc(150, baseline - 4, 4, 0, Math.PI * 2);
    context.fill();
    text(context, slice.name, 161, baseline, `12px ${FONT}`, colours.text, 'left', 62);
    text(context, formatSpend(slice.value, metric, 'row'), 296, baseline, `600 12px ${FONT}`, colours.secondary, 'right', 72);
  });
  return canvas;
}
