// The scripts' motion: the spring easing and its duration, and the screen slide.

const RESPONSE_S = 0.42;
const DAMPING = 0.8;
const DURATION_MULTIPLIER = 1.5;
const DAMPED = Math.sqrt(1 - DAMPING * DAMPING);
const TWO_PI = 2 * Math.PI;

export const SPRING_DURATION_MS = RESPONSE_S * DURATION_MULTIPLIER * 1000;

export function springDurationMs(reducedMotion: boolean): number {
  return reducedMotion ? 0 : SPRING_DURATION_MS;
}

function springValue(time: number): number {
  const phase = TWO_PI * DAMPED * time;
  return (
    1 -
    Math.exp(-DAMPING * TWO_PI * time) * (Math.cos(phase) + (DAMPING / DAMPED) * Math.sin(phase))
  );
}

const SPRING_END = springValue(DURATION_MULTIPLIER);

// Eased progress for progress t in 0..1; overshoots slightly before ending exactly at 1.
export function springEase(t: number): number {
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  return springValue(DURATION_MULTIPLIER * t) / SPRING_END;
}

// The horizontal shift of a sliding screen page at eased progress p; direction is +1 or -1.
export function slideOffset(progress: number, width: number, direction: 1 | -1): number {
  return (1 - progress) * width * direction;
}

// Whether the system asks for reduced motion.
export function systemPrefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}
