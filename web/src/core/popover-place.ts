// Where a popover goes next to the element it explains: inside the visible area of the panel,
// never over its own anchor while there is room beside it.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Placement {
  left: number;
  top: number;
  // A height cap when neither side has room for the whole popover; it then scrolls.
  maxHeight: number | null;
}

// Below the anchor when the popover fits there, else above it, else on the roomier side with
// its height capped to that side. Horizontally centred on the anchor and kept `margin` inside
// the bounds (at the left edge when it is wider than they are).
export function placeBeside(
  anchor: Box,
  size: { width: number; height: number },
  bounds: Box,
  gap: number,
  margin = 8,
): Placement {
  const lowest = bounds.bottom - margin;
  const highest = bounds.top + margin;
  const below = lowest - (anchor.bottom + gap);
  const above = anchor.top - gap - highest;
  let top: number;
  let maxHeight: number | null = null;
  if (size.height <= below) {
    top = anchor.bottom + gap;
  } else if (size.height <= above) {
    top = anchor.top - gap - size.height;
  } else if (below >= above) {
    top = anchor.bottom + gap;
    maxHeight = Math.max(0, below);
  } else {
    maxHeight = Math.max(0, above);
    top = anchor.top - gap - maxHeight;
  }
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.max(bounds.left + margin, Math.min(centre - size.width / 2, bounds.right - margin - size.width));
  return { left: Math.round(left), top: Math.round(top), maxHeight: maxHeight === null ? null : Math.floor(maxHeight) };
}

// The part of the window the page's content is seen in: the scrolling content area that holds
// `element` (between the header and the footer), else the whole window.
export function visibleArea(element: Element | null): Box {
  const area = element?.closest('.content')?.getBoundingClientRect();
  if (area && area.height > 0) return { left: area.left, top: area.top, right: area.right, bottom: area.bottom };
  return { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
}

// Places the drawn `popover` (fixed) beside `anchor` in the anchor's visible area.
export function placePopoverBeside(anchor: HTMLElement, popover: HTMLElement, gap: number) {
  popover.style.maxHeight = '';
  const placed = placeBeside(
    anchor.getBoundingClientRect(),
    { width: popover.offsetWidth, height: popover.offsetHeight },
    visibleArea(anchor),
    gap,
  );
  popover.style.left = `${placed.left}px`;
  popover.style.top = `${placed.top}px`;
  popover.style.maxHeight = placed.maxHeight === null ? '' : `${placed.maxHeight}px`;
}
