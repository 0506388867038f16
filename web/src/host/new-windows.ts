// The panel never opens windows of its own: links and pages open through the core's commands.
// A new window that the engine creates and the shell does not adopt can hold the page's thread
// for good, so every way a page asks for one is refused here before the engine sees it.

// Whether activating this link would open it in another window.
function opensWindow(link: HTMLAnchorElement | HTMLAreaElement, event: MouseEvent): boolean {
  const target = link.target.trim().toLowerCase();
  const elsewhere = target !== '' && target !== '_self' && target !== '_top' && target !== '_parent';
  return elsewhere || event.button === 1 || event.ctrlKey || event.shiftKey || event.metaKey;
}

export function refuseNewWindows(target: Window = window): void {
  const refuse = () => null;
  Object.defineProperty(target, 'open', { value: refuse, writable: false, configurable: false });
  const guard = (event: MouseEvent) => {
    const origin = event.target instanceof Element ? event.target.closest('a[href], area[href]') : null;
    if (origin && opensWindow(origin as HTMLAnchorElement | HTMLAreaElement, event)) event.preventDefault();
  };
  target.addEventListener('click', guard, true);
  target.addEventListener('auxclick', guard, true);
  // A form sent to another window.
  target.addEventListener(
    'submit',
    (event) => {
      const form = event.target;
      const goal = form instanceof HTMLFormElement ? (event.submitter?.getAttribute('formtarget') ?? form.target) : '';
      if (goal !== '' && goal !== '_self') event.preventDefault();
    },
    true,
  );
}
