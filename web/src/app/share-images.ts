// Pictures of a provider card and of the total-spend card, drawn afresh on an off-screen canvas
// from the data the cards show, in the current theme's colours, at four times their size; and
// the copy of a canvas to the clipboard as one PNG item, or the fallback text.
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
