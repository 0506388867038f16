// Moves reordered cards and metric rows from their old to their new places on the spring timing
// (first, last, invert, play); instant when `instant` is set.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { springDurationMs, springEase } from '../core/motion';

const STEPS = 24;

function springKeyframes(dy: number): Keyframe[] {
  return Array.from({ length: STEPS + 1 }, (_, i) => ({
    transform: `translateY(${dy * (1 - springEase(i / STEPS))}px)`,
  }));
}

export function useFlip(root: RefObject<HTMLElement>, instant: boolean): void {
  const last = useRef(new Map<string, number>());
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const origin = element.getBoundingClientRect().top;
    const next = new Map<string, number>();
    for (const item of element.querySelectorAll<HTMLElement>('[data-reorder-group][data-reorder-id]')) {
      const key = `${item.dataset.reorderGroup}\u0000${item.dataset.reorderId}`;
      const top = item.getBoundingClientRect().top - origin;
      next.set(key, top);
      const before = last.current.get(key);
      const dy = before === undefined ? 0 : before - top;
      if (!instant && dy !== 0 && typeof item.animate === 'function') {
        item.animate(springKeyframes(dy), { duration: springDurationMs(false), easing: 'linear' });
      }
    }
    last.current = next;
  });
}
