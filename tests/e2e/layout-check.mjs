// The layout check the harness runs with every screenshot: on what the panel shows at that
// moment, no element reaches outside the panel, no popover or menu is hidden under the footer
// or clipped, no text is cut by an ellipsis where the design does not ask for one, and every
// text field uses the page's own font. A failure lists each offending element.

// Where the design cuts a text with an ellipsis: status badges at 58 % of their row and the
// metric names of the customize screens.
export const ELLIPSIS_BY_DESIGN = ['.status-badge', '.customize-metric-name'];

// Floating layers: each must lie inside the panel and be seen whole, on top of what is under it.
// The popovers that explain a reading also stay clear of the footer; menus and sheets may cover it.
export const POPOVERS = ['.trend-detail', '.model-usage-detail', '.reset-credits-detail'];
export const OVERLAYS = [
  '.trend-detail',
  '.model-usage-detail',
  '.reset-credits-detail',
  '.context-menu',
  '.options-menu[open] .options-menu__panel',
  '.select-menu__list',
  '.about-card',
  '.confirmation-sheet',
  '.transient-pill',
];

// Problems on the page as it is drawn now, one sentence each; empty when the layout holds.
export function layoutProblems(page, { allowEllipsis = [] } = {}) {
  return page.evaluate(
    (overlaySelectors, popoverSelectors, ellipsisAllowed) => {
      const problems = [];
      const describe = (e) => {
        const classes = [...e.classList].slice(0, 3).map((c) => `.${c}`).join('');
        const label = e.getAttribute('aria-label');
        const text = (e.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40);
        return `<${e.tagName.toLowerCase()}${classes}>${label ? ` [${label}]` : ''}${text ? ` "${text}"` : ''}`;
      };
      const round = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
      const panel = (document.querySelector('main.popover') ?? document.documentElement).getBoundingClientRect();
      const footer = document.querySelector('.footer');
      const footerBox = footer?.getBoundingClientRect() ?? null;
      const slack = 0.5;

      // Drawn at all: a box, not hidden, not the one-pixel screen-reader text.
      const drawn = (e) => {
        const r = e.getBoundingClientRect();
        if (r.width < 1 || r.height < 1) return false;
        if (e.closest('.sr-only')) return false;
        const style = getComputedStyle(e);
        return style.visibility !== 'hidden' && Number(style.opacity) > 0;
      };
      // Whether an ancestor lets its content scroll vertically (the content area).
      const inScroller = (e) => {
        for (let p = e.parentElement; p; p = p.parentElement) {
          const y = getComputedStyle(p).overflowY;
          if (y === 'auto' || y === 'scroll') return true;
        }
        return false;
      };

      // 1. Nothing reaches outside the panel: sideways anywhere, up or down outside the
      // scrolling content.
      for (const e of document.body.querySelectorAll('*')) {
        // An icon's shapes count through their svg.
        if (!drawn(e) || (e.closest('svg') !== null && e.tagName.toLowerCase() !== 'svg')) continue;
        const r = e.getBoundingClientRect();
        const sideways = r.left < panel.left - slack || r.right > panel.right + slack;
        const vertical = !inScroller(e) && (r.top < panel.top - slack || r.bottom > panel.bottom + slack);
        if (sideways || vertical) problems.push(`${describe(e)} at ${round(r)} reaches outside the panel (${round(panel)})`);
      }

      // 2. Every open overlay is seen whole: the topmost element at points across it is its own.
      for (const selector of overlaySelectors) {
        for (const overlay of document.querySelectorAll(selector)) {
          if (!drawn(overlay)) continue;
          const r = overlay.getBoundingClientRect();
          const covered = new Set();
          // An inner grid without its corners, which rounded layers leave to what is beneath.
          const steps = [0.1, 0.3, 0.5, 0.7, 0.9];
          for (const fx of steps) {
            for (const fy of steps) {
              if ((fx === 0.1 || fx === 0.9) && (fy === 0.1 || fy === 0.9)) continue;
              const x = r.left + r.width * fx;
              const y = r.top + r.height * fy;
              if (x < panel.left || x >= panel.right || y < panel.top || y >= panel.bottom) continue;
              const top = document.elementFromPoint(x, y);
              if (top && !overlay.contains(top)) {
                const under = footer && footer.contains(top) ? 'the footer' : describe(top);
                covered.add(under);
              }
            }
          }
          for (const under of covered) problems.push(`${describe(overlay)} at ${round(r)} is partly hidden under ${under}`);
          const popover = popoverSelectors.some((s) => overlay.matches(s));
          if (popover && footerBox && r.bottom > footerBox.top + slack && r.top < footerBox.bottom) {
            problems.push(`${describe(overlay)} at ${round(r)} runs into the footer (top ${Math.round(footerBox.top)})`);
          }
        }
      }

      // 3. No text cut by an ellipsis where the design does not ask for one.
      for (const e of document.body.querySelectorAll('*')) {
        const style = getComputedStyle(e);
        if (style.textOverflow !== 'ellipsis' || style.overflowX === 'visible' || !drawn(e)) continue;
        // The laid-out text against the content box (a tooltip's pseudo-element would count in
        // scrollWidth).
        const range = document.createRange();
        range.selectNodeContents(e);
        const text = range.getBoundingClientRect().width;
        const box = e.getBoundingClientRect().width;
        const room = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'].reduce((w, side) => w - parseFloat(style[side]), box);
        // The engine cuts at any overflow, a fraction of a pixel included.
        if (text <= room + 0.01) continue;
        if (ellipsisAllowed.some((selector) => e.matches(selector))) continue;
        problems.push(`${describe(e)} is cut by an ellipsis (${text.toFixed(1)} px of text in ${room.toFixed(1)} px)`);
      }

      // 4. Text fields use the page's font.
      const font = getComputedStyle(document.documentElement).fontFamily;
      const textual = 'input:not([type="checkbox"]):not([type="radio"]):not([type="range"]):not([type="hidden"]):not([type="color"]):not([type="file"]), textarea, select';
      for (const e of document.querySelectorAll(textual)) {
        const family = getComputedStyle(e).fontFamily;
        if (family !== font) problems.push(`${describe(e)} uses the font ${family}, not the page's ${font}`);
      }
      return problems;
    },
    OVERLAYS,
    POPOVERS,
    [...ELLIPSIS_BY_DESIGN, ...allowEllipsis],
  );
}

// Throws with every problem found, naming where the page was (a screenshot's name).
export async function checkLayout(page, where, options) {
  const problems = await layoutProblems(page, options);
  if (problems.length > 0) {
    throw new Error(`layout problems at ${where}:\n  ${problems.join('\n  ')}`);
  }
}
