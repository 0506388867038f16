// The usage trend row: 31 daily token bars and the detail popover with a larger strip.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatValue } from '../core/format';
import { placePopoverBeside } from '../core/popover-place';
import type { DailyUsage } from '../host/types';
import { barHeight, dateLabel, trendDays, trendSummary } from './usage-history';

const OPEN_DELAY_MS = 400;
const CLOSE_DELAY_MS = 180;
const GAP_PX = 6;


interface TrendRowProps {
  daily: readonly DailyUsage[];
  sourceNote: string;
  now: number;
}

export function TrendRow({ daily, sourceNote, now }: TrendRowProps) {
  const days = trendDays(daily, now);
  const { peak, total, peakDay } = trendSummary(days);
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const chart = useRef<HTMLDivElement>(null);
  const detail = useRef<HTMLDivElement>(null);

  const schedule = (next: boolean, delay: number) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOpen(next);
    }, delay);
  };
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  // Beside the chart, inside the visible content area.
  useLayoutEffect(() => {
    if (open && chart.current && detail.current) placePopoverBeside(chart.current, detail.current, GAP_PX);
  }, [open]);
  const enter = () => schedule(true, OPEN_DELAY_MS);
  const leave = () => schedule(false, CLOSE_DELAY_MS);

  const tokens = (n: number) => formatValue(n, 'count', 'row');
  const caption =
    selected !== null
      ? `${dateLabel(days[selected].date)} · ${tokens(days[selected].tokens)} tokens`
      : `peak ${tokens(peakDay?.tokens ?? 0)} tokens`;

  return (
    <section class="trend-row" aria-label="Usage Trend">
      <h3 class="trend-row__label">Usage Trend</h3>
      {total === 0 ? (
        <span class="trend-empty">No data</span>
      ) : (
        <div class="trend-chart-wrap" ref={chart} onPointerEnter={enter} onPointerLeave={leave}>
          <div
            class={open ? 'trend-bars trend-bars--active' : 'trend-bars'}
            role="img"
            aria-label={`30-day token chart. Peak ${tokens(peakDay?.tokens ?? 0)} tokens on ${dateLabel(peakDay?.date ?? '')}.`}
          >
            {days.map((day) => (
              <span
                class="trend-bar"
                key={day.date}
                title={`${dateLabel(day.date)}: ${tokens(day.tokens)} tokens`}
                style={{ height: `${barHeight(day.tokens, peak, 18)}%` }}
              />
            ))}
          </div>
          {open && (
            <div class="trend-detail" ref={detail} onPointerEnter={enter} onPointerLeave={leave}>
              <div class="trend-detail__header">
                <strong>Usage Trend</strong>
                <span class="trend-detail__caption">{caption}</span>
              </div>
              <div class="trend-detail__bars" onPointerLeave={() => setSelected(null)}>
                {days.map((day, i) => (
                  <span
                    class={selected !== null && selected !== i ? 'trend-bar muted' : 'trend-bar'}
                    key={day.date}
                    style={{ height: `${barHeight(day.tokens, peak, 8)}%` }}
                    onPointerEnter={() => setSelected(i)}
                  />
                ))}
              </div>
              <div class="trend-detail__axis">
                <span>{dateLabel(days[0].date)}</span>
                <span>{dateLabel(days[days.length - 1].date)}</span>
              </div>
              <p class="trend-detail__source">{sourceNote}</p>
            </div>
          )}
        </div>
      )}
    </section>
  );
}
