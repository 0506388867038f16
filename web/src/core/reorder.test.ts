import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { attachReorder, autoScrollDelta, liftPosition, reorderActive, type ReorderAttachment } from './reorder';

const ROW = 40;
let list: HTMLElement;
let attachments: ReorderAttachment[];
let log: string[];

// Rows of one group stacked 40 px high and 200 px wide, each with a handle.
function rows(ids: string[], group = 'g') {
  list = document.createElement('div');
  document.body.appendChild(list);
  attachments = [];
  log = [];
  ids.forEach((id, index) => {
    const row = document.createElement('div');
    row.dataset.reorderGroup = group;
    row.dataset.reorderId = id;
    row.innerHTML = `<button data-reorder-handle data-reorder-touch-handle>grip</button><button class="action">act</button>`;
    row.getBoundingClientRect = () => new DOMRect(0, index * ROW, 200, ROW);
    list.appendChild(row);
    attachments.push(
      attachReorder(row, {
        id,
        group,
        label: id.toUpperCase(),
        onStart: () => log.push(`start ${id}`),
        onReorder: (target) => log.push(`reorder ${id}->${target}`),
        onEnd: (moved, cancelled) => log.push(`end ${id} moved=${moved} cancelled=${cancelled}`),
      }),
    );
  });
  return [...list.children] as HTMLElement[];
}

const pointer = (type: string, target: EventTarget, x: number, y: number, pointerId = 1, pointerType = 'mouse') =>
  target.dispatchEvent(
    new PointerEvent(type, { pointerId, pointerType, clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true }),
  );
const key = (target: Element, name: string, altKey = true) => {
  const event = new KeyboardEvent('keydown', { key: name, altKey, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
};
// Runs the zero-delay timers the behaviour chains (announcements, focus) in order.
const turn = async () => {
  for (let round = 0; round < 4; round++) await new Promise((resolve) => setTimeout(resolve, 0));
};
const announced = () => document.querySelector('[data-reorder-announcer]')?.textContent;

beforeEach(() => {
  document.querySelector('[data-reorder-announcer]')?.remove();
});
afterEach(() => {
  for (const attachment of attachments) attachment.detach();
  list.remove();
});

describe('pointer reorder', () => {
  it('keeps the click of a press that moves less than the threshold', async () => {
    const [a] = rows(['a', 'b']);
    const action = a.querySelector<HTMLElement>('[data-reorder-handle]')!;
    let clicks = 0;
    action.addEventListener('click', () => clicks++);
    pointer('pointerdown', action, 10, 10);
    expect(reorderActive()).toBe(true);
    pointer('pointermove', window, 12, 12);
    pointer('pointerup', window, 12, 12);
    action.click();
    expect(clicks).toBe(1);
    expect(log).toEqual([]);
    expect(reorderActive()).toBe(false);
  });

  it('moves onto a neighbour only past a fifth of its height, then swallows one click', async () => {
    const [a] = rows(['a', 'b', 'c']);
    const handle = a.querySelector('[data-reorder-handle]')!;
    pointer('pointerdown', handle, 10, 20);
    pointer('pointermove', window, 10, ROW + 7);
    expect(document.documentElement.classList.contains('is-reordering')).toBe(true);
    expect(a.classList.contains('reorder-source')).toBe(true);
    const lift = document.querySelector('.pointer-reorder-layer .pointer-reorder-lift') as HTMLElement;
    expect(lift.style.width).toBe('200px');
    expect(lift.querySelector('button')!.tabIndex).toBe(-1);
    expect(log).toEqual(['start a']);
    pointer('pointermove', window, 10, ROW + 9);
    pointer('pointermove', window, 10, ROW + 20);
    pointer('pointerup', window, 10, ROW + 20);
    expect(log).toEqual(['start a', 'reorder a->b', 'end a moved=true cancelled=false']);
    expect(document.querySelector('.pointer-reorder-layer')).toBeNull();
    expect(document.documentElement.classList.contains('is-reordering')).toBe(false);
    let clicks = 0;
    a.addEventListener('click', () => clicks++);
    a.click();
    expect(clicks).toBe(0);
    await turn();
    a.click();
    expect(clicks).toBe(1);
    await turn();
    // The owner did not re-render, so a is still first of three.
    expect(announced()).toBe('A moved to position 1 of 3.');
  });

  it('reports Escape as a cancelled end and announces it', async () => {
    const [, b] = rows(['a', 'b']);
    const handle = b.querySelector<HTMLElement>('[data-reorder-handle]')!;
    pointer('pointerdown', handle, 10, ROW + 20);
    pointer('pointermove', window, 10, 10);
    const escape = key(document.body, 'Escape', false);
    expect(escape.defaultPrevented).toBe(true);
    expect(log).toEqual(['start b', 'reorder b->a', 'end b moved=true cancelled=true']);
    await turn();
    expect(announced()).toBe('B move cancelled.');
    expect(document.activeElement).toBe(handle);
  });

  it('runs one drag for two pointers', () => {
    const [a, b] = rows(['a', 'b', 'c']);
    pointer('pointerdown', a.querySelector('[data-reorder-handle]')!, 10, 10, 1);
    pointer('pointerdown', b.querySelector('[data-reorder-handle]')!, 10, ROW + 10, 2);
    pointer('pointermove', window, 10, 2 * ROW + 30, 2);
    expect(log).toEqual([]);
    pointer('pointermove', window, 10, 2 * ROW + 30, 1);
    pointer('pointercancel', window, 10, 0, 1);
    expect(log).toEqual(['start a', 'reorder a->c', 'end a moved=true cancelled=true']);
  });

  it('starts only where the options allow', () => {
    const [a] = rows(['a', 'b']);
    attachments[0].update({ id: 'a', group: 'g', gripOnly: true, onReorder: () => log.push('x'), onStart: () => log.push('start') });
    pointer('pointerdown', a, 10, 10);
    pointer('pointermove', window, 10, 30);
    expect(log).toEqual([]);
    attachments[0].update({ id: 'a', group: 'g', onReorder: () => log.push('x'), onStart: () => log.push('start') });
    pointer('pointerdown', a.querySelector('.action')!, 10, 10);
    expect(reorderActive()).toBe(false);
    pointer('pointerdown', a, 10, 10);
    expect(reorderActive()).toBe(true);
    pointer('pointerup', window, 10, 10);
  });
});

describe('keyboard reorder', () => {
  it('moves with Alt and an arrow from the handle, not past the ends', async () => {
    const [a, , c] = rows(['a', 'b', 'c']);
    key(c.querySelector('[data-reorder-handle]')!, 'ArrowDown');
    key(a.querySelector('[data-reorder-handle]')!, 'ArrowDown', false);
    expect(log).toEqual([]);
    const event = key(a.querySelector('[data-reorder-handle]')!, 'ArrowDown');
    expect(event.defaultPrevented).toBe(true);
    expect(log).toEqual(['start a', 'reorder a->b', 'end a moved=true cancelled=false']);
    await turn();
    expect(announced()).toBe('A moved to position 1 of 3.');
    expect(document.activeElement).toBe(a.querySelector('[data-reorder-handle]'));
  });

  it('hands a drop zone id to the owner and names the section', async () => {
    const [m] = rows(['m', 'section:onDemand']);
    key(m.querySelector('[data-reorder-handle]')!, 'ArrowDown');
    expect(log).toContain('reorder m->section:onDemand');
    // The owner moves the row into another group's list.
    m.remove();
    await turn();
    expect(announced()).toBe('M moved to on demand.');
  });
});

describe('reorder geometry', () => {
  it('scrolls near the container edges', () => {
    const box = { top: 100, bottom: 500, height: 400 };
    expect(autoScrollDelta(box, 300)).toBe(0);
    expect(autoScrollDelta(box, 100)).toBe(-12);
    expect(autoScrollDelta(box, 126)).toBe(-6);
    expect(autoScrollDelta(box, 499)).toBe(12);
    expect(autoScrollDelta(box, 90)).toBe(0);
    expect(autoScrollDelta({ top: 0, bottom: 0, height: 0 }, 0)).toBe(0);
  });

  it('keeps the lift inside the window with a margin when it fits', () => {
    const item = { left: 0, top: 0, width: 300, height: 40 };
    expect(liftPosition({ x: 5, y: 5 }, { x: 20, y: 10 }, item, 320, 600)).toEqual({ x: 6, y: 6 });
    expect(liftPosition({ x: 400, y: 700 }, { x: 20, y: 10 }, item, 320, 600)).toEqual({ x: 14, y: 554 });
    expect(liftPosition({ x: 5, y: 5 }, { x: 20, y: 10 }, { ...item, width: 315 }, 320, 600).x).toBe(0);
  });
});
