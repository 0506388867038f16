// One reorder behaviour for every reorderable list: pointer drags with a floating copy under the
// pointer, and Alt+Up / Alt+Down. It never changes data: it tells the owner which item the moved
// one should take the place of, and finds the items again in the document on every step.
import { useCallback, useRef } from 'preact/hooks';

export interface ReorderOptions {
  id: string;
  group: string;
  label?: string;
  disabled?: boolean;
  gripOnly?: boolean;
  touchGripOnly?: boolean;
  preview?: HTMLElement | null;
  onReorder: (targetId: string) => void;
  onStart?: () => void;
  onEnd?: (moved: boolean, cancelled: boolean) => void;
}

export interface ReorderAttachment {
  update(options: ReorderOptions): void;
  detach(): void;
}

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const DRAG_THRESHOLD = 4;
const ENTRY_FRACTION = 0.2;
const HIT_TOLERANCE = 2;
const EDGE_ZONE = 52;
const EDGE_FRACTION = 0.22;
const SCROLL_SPEED = 12;
const LIFT_MARGIN = 6;
const VIBRATION_MS = 8;
const VIBRATION_GAP_MS = 120;
const SECTION_PREFIX = 'section:';
const INTERACTIVE =
  'button, input, label, a, select, textarea, [contenteditable]:not([contenteditable="false"]), [role="button"]';

let active: { cancel: () => void } | null = null;
let lastVibration = Number.NEGATIVE_INFINITY;
let layer: HTMLElement | null = null;

// Whether a pointer press or drag runs anywhere on the page.
export function reorderActive(): boolean {
  return active !== null;
}

// The group's items in document order, leaving out the floating copy.
export function groupItems(group: string): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('[data-reorder-group]')].filter(
    (item) =>
      item.dataset.reorderGroup === group &&
      (item.dataset.reorderId ?? '') !== '' &&
      !item.closest('.pointer-reorder-layer'),
  );
}

function findItem(group: string, id: string): HTMLElement | undefined {
  return groupItems(group).find((item) => item.dataset.reorderId === id);
}

function within(item: HTMLElement, target: EventTarget | null, selector: string): Element | null {
  if (!(target instanceof Element)) return null;
  const found = target.closest(selector);
  return found && item.contains(found) ? found : null;
}

// The auto-scroll step for a point at height y against the scroll container's rectangle.
export function autoScrollDelta(container: { top: number; bottom: number; height: number }, y: number): number {
  const zone = Math.min(EDGE_ZONE, EDGE_FRACTION * container.height);
  if (zone <= 0 || y < container.top || y > container.bottom) return 0;
  if (y < container.top + zone) return -Math.ceil(((container.top + zone - y) / zone) * SCROLL_SPEED);
  if (y > container.bottom - zone) return Math.ceil(((y - (container.bottom - zone)) / zone) * SCROLL_SPEED);
  return 0;
}

// Where the floating copy's top-left corner goes for a pointer point.
export function liftPosition(point: Point, grab: Point, item: Box, windowWidth: number, windowHeight: number): Point {
  const place = (value: number, size: number, room: number) => {
    const margin = size + 2 * LIFT_MARGIN <= room ? LIFT_MARGIN : 0;
    return Math.min(Math.max(value, margin), Math.max(margin, room - size - margin));
  };
  return {
    x: place(point.x - grab.x, item.width, windowWidth),
    y: place(point.y - grab.y, item.height, windowHeight),
  };
}

function announcer(): HTMLElement {
  const existing = document.body.querySelector<HTMLElement>('[data-reorder-announcer]');
  if (existing) return existing;
  const region = document.createElement('div');
  region.className = 'sr-only';
  region.setAttribute('data-reorder-announcer', '');
  region.setAttribute('role', 'status');
  region.setAttribute('aria-live', 'polite');
  region.setAttribute('aria-atomic', 'true');
  document.body.appendChild(region);
  return region;
}

// Emptied first and set in a zero-delay timer, so a repeated text is spoken again.
export function announce(text: string): void {
  const region = announcer();
  region.textContent = '';
  setTimeout(() => {
    region.textContent = text;
  }, 0);
}

function sectionWords(section: string): string {
  return section
    .split(/(?=[A-Z])/)
    .map((word) => word.toLowerCase())
    .join(' ');
}

export function moveAnnouncement(group: string, id: string, label: string, targetId: string | null): string {
  const items = groupItems(group).filter((item) => !(item.dataset.reorderId ?? '').startsWith(SECTION_PREFIX));
  const index = items.findIndex((item) => item.dataset.reorderId === id);
  if (index >= 0) return `${label} moved to position ${index + 1} of ${items.length}.`;
  if (targetId !== null && targetId.startsWith(SECTION_PREFIX)) {
    return `${label} moved to ${sectionWords(targetId.slice(SECTION_PREFIX.length))}.`;
  }
  return `${label} moved.`;
}

function focusHandleOf(item: HTMLElement | undefined): boolean {
  if (!item) return false;
  const handles = [...item.querySelectorAll<HTMLElement>('[data-reorder-handle]')];
  const target =
    handles.find((handle) => handle.tagName === 'BUTTON') ??
    handles.find((handle) => handle.getAttribute('tabindex') === '0') ??
    (item.tabIndex >= 0 || item.hasAttribute('tabindex') ? item : undefined);
  if (!target) return false;
  target.focus();
  return true;
}

function vibrate(): void {
  const now = performance.now();
  if (typeof navigator.vibrate !== 'function' || now - lastVibration < VIBRATION_GAP_MS) return;
  lastVibration = now;
  try {
    navigator.vibrate(VIBRATION_MS);
  } catch {
    // Vibration is a courtesy.
  }
}

function scrollContainer(item: HTMLElement): HTMLElement | null {
  for (let node = item.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

function makeUnfocusable(copy: HTMLElement): void {
  for (const node of [copy, ...copy.querySelectorAll<HTMLElement>('*')]) {
    if (node.matches('a[href], button, input, select, textarea, [tabindex], [contenteditable]')) {
      node.tabIndex = -1;
    }
    node.removeAttribute('autofocus');
    if (node.hasAttribute('contenteditable')) node.setAttribute('contenteditable', 'false');
  }
}

function swallowNextClick(): void {
  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
    window.removeEventListener('click', swallow, true);
  };
  window.addEventListener('click', swallow, true);
  setTimeout(() => window.removeEventListener('click', swallow, true), 0);
}

export function attachReorder(item: HTMLElement, initial: ReorderOptions): ReorderAttachment {
  let options = initial;
  const label = () => options.label ?? 'Item';

  const keyboardMove = (event: KeyboardEvent) => {
    if (options.disabled || active !== null || !event.altKey) return;
    const step = event.key === 'ArrowUp' ? -1 : event.key === 'ArrowDown' ? 1 : 0;
    if (step === 0) return;
    const fromHandle = within(item, event.target, '[data-reorder-handle]') !== null;
    if (!fromHandle && (options.gripOnly || event.target !== item)) return;
    const { group, id } = options;
    const items = groupItems(group);
    const index = items.findIndex((candidate) => candidate.dataset.reorderId === id);
    const neighbour = index < 0 ? undefined : items[index + step];
    if (!neighbour) return;
    event.preventDefault();
    event.stopPropagation();
    const targetId = neighbour.dataset.reorderId!;
    const text = label();
    options.onStart?.();
    options.onReorder(targetId);
    options.onEnd?.(true, false);
    setTimeout(() => {
      announce(moveAnnouncement(group, id, text, targetId));
      if (!focusHandleOf(findItem(group, id))) focusHandleOf(findItem(group, targetId));
    }, 0);
  };

  const pointerDown = (event: PointerEvent) => {
    const touch = event.pointerType === 'touch';
    if (options.disabled || active !== null || (!touch && event.button !== 0)) return;
    const handle = within(item, event.target, '[data-reorder-handle]');
    const touchHandle = within(item, event.target, '[data-reorder-touch-handle]');
    if (touch && options.touchGripOnly) {
      if (!touchHandle) return;
    } else if (options.gripOnly) {
      if (!handle) return;
    } else if (!handle && !touchHandle) {
      const control = within(item, event.target, INTERACTIVE);
      if (control && control !== item) return;
    }
    startPress(event, touch);
  };

  const startPress = (down: PointerEvent, touch: boolean) => {
    const { group, id } = options;
    const pointerId = down.pointerId;
    const start: Point = { x: down.clientX, y: down.clientY };
    let last: Point = start;
    let started = false;
    let moved = false;
    let lastTarget: string | null = null;
    let frame = 0;
    let copy: HTMLElement | null = null;
    let box: Box = { left: 0, top: 0, width: 0, height: 0 };
    let grab: Point = { x: 0, y: 0 };
    const container = scrollContainer(item);

    const source = () => findItem(group, id) ?? item;

    const buildLift = () => {
      const rect = item.getBoundingClientRect();
      box = { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
      grab = {
        x: Math.min(Math.max(start.x - rect.left, 0), rect.width),
        y: Math.min(Math.max(start.y - rect.top, 0), rect.height),
      };
      layer = document.createElement('div');
      layer.className = 'pointer-reorder-layer';
      layer.setAttribute('aria-hidden', 'true');
      copy = (options.preview ?? item).cloneNode(true) as HTMLElement;
      copy.classList.remove('reorder-source');
      copy.classList.add('pointer-reorder-lift');
      copy.style.width = `${box.width}px`;
      copy.style.height = `${box.height}px`;
      makeUnfocusable(copy);
      layer.appendChild(copy);
      document.body.appendChild(layer);
    };

    const moveLift = (point: Point) => {
      if (!copy) return;
      const at = liftPosition(point, grab, box, window.innerWidth, window.innerHeight);
      copy.style.left = `${at.x}px`;
      copy.style.top = `${at.y}px`;
    };

    const hitTest = (point: Point) => {
      const dragged = source();
      dragged.classList.add('reorder-source');
      const items = groupItems(group);
      const sourceIndex = items.findIndex((candidate) => candidate.dataset.reorderId === id);
      let candidate: HTMLElement | null = null;
      let rect: DOMRect | null = null;
      for (const other of items) {
        if (other.dataset.reorderId === id) continue;
        const r = other.getBoundingClientRect();
        if (
          point.x >= r.left &&
          point.x <= r.right &&
          point.y >= r.top - HIT_TOLERANCE &&
          point.y <= r.bottom + HIT_TOLERANCE
        ) {
          candidate = other;
          rect = r;
          break;
        }
      }
      if (!candidate || !rect) {
        lastTarget = null;
        return;
      }
      const height = Math.max(1, rect.height);
      const after = items.indexOf(candidate) > sourceIndex;
      if (after && point.y < rect.top + ENTRY_FRACTION * height) return;
      if (!after && point.y > rect.bottom - ENTRY_FRACTION * height) return;
      const targetId = candidate.dataset.reorderId!;
      if (targetId === lastTarget) return;
      lastTarget = targetId;
      moved = true;
      options.onReorder(targetId);
      if (touch) vibrate();
    };

    const scrollStep = () => {
      frame = requestAnimationFrame(scrollStep);
      if (!container) return;
      const delta = autoScrollDelta(container.getBoundingClientRect(), last.y);
      if (delta === 0) return;
      const before = container.scrollTop;
      container.scrollTop = before + delta;
      if (container.scrollTop !== before) hitTest(last);
    };

    const begin = () => {
      started = true;
      buildLift();
      moveLift(last);
      document.documentElement.classList.add('is-reordering');
      source().classList.add('reorder-source');
      options.onStart?.();
      frame = requestAnimationFrame(scrollStep);
      try {
        item.setPointerCapture(pointerId);
      } catch {
        // The pointer may already be gone.
      }
    };

    const onMove = (event: PointerEvent) => {
      if (event.pointerId !== pointerId) return;
      last = { x: event.clientX, y: event.clientY };
      if (!started) {
        if (Math.hypot(last.x - start.x, last.y - start.y) < DRAG_THRESHOLD) return;
        begin();
      }
      event.preventDefault();
      moveLift(last);
      hitTest(last);
    };

    const end = (cancelled: boolean, escape = false) => {
      window.removeEventListener('pointermove', onMove, true);
      window.removeEventListener('pointerup', onUp, true);
      window.removeEventListener('pointercancel', onCancel, true);
      window.removeEventListener('blur', onBlur, true);
      window.removeEventListener('keydown', onKey, true);
      if (frame) cancelAnimationFrame(frame);
      try {
        if (item.hasPointerCapture?.(pointerId)) item.releasePointerCapture(pointerId);
      } catch {
        // Released already.
      }
      for (const marked of document.querySelectorAll('.reorder-source')) marked.classList.remove('reorder-source');
      layer?.remove();
      layer = null;
      document.documentElement.classList.remove('is-reordering');
      active = null;
      if (!started) return;
      swallowNextClick();
      const text = label();
      const target = lastTarget;
      options.onEnd?.(moved, cancelled);
      if (cancelled) {
        announce(`${text} move cancelled.`);
      } else if (moved) {
        setTimeout(() => announce(moveAnnouncement(group, id, text, target)), 0);
      }
      if (escape) setTimeout(() => focusHandleOf(findItem(group, id) ?? item), 0);
    };

    const onUp = (event: PointerEvent) => {
      if (event.pointerId === pointerId) end(false);
    };
    const onCancel = (event: PointerEvent) => {
      if (event.pointerId === pointerId) end(true);
    };
    const onBlur = (event: Event) => {
      if (event.target === window) end(true);
    };
    const onKey = (event: KeyboardEvent) => {
      if (!started || event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      end(true, true);
    };

    window.addEventListener('pointermove', onMove, { capture: true, passive: false });
    window.addEventListener('pointerup', onUp, { capture: true, passive: false });
    window.addEventListener('pointercancel', onCancel, { capture: true, passive: false });
    window.addEventListener('blur', onBlur, true);
    window.addEventListener('keydown', onKey, true);
    active = { cancel: () => end(true) };
  };

  item.addEventListener('pointerdown', pointerDown);
  item.addEventListener('keydown', keyboardMove);
  return {
    update(next) {
      options = next;
    },
    detach() {
      item.removeEventListener('pointerdown', pointerDown);
      item.removeEventListener('keydown', keyboardMove);
    },
  };
}

// Attaches the behaviour to the element the returned ref receives, with the newest options.
export function useReorder(options: ReorderOptions): (element: HTMLElement | null) => void {
  const attachment = useRef<ReorderAttachment | null>(null);
  const latest = useRef(options);
  latest.current = options;
  attachment.current?.update(options);
  return useCallback((element: HTMLElement | null) => {
    attachment.current?.detach();
    attachment.current = element ? attachReorder(element, latest.current) : null;
  }, []);
}
