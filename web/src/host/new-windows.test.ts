import { Window as PageWindow } from 'happy-dom';
import { beforeAll, describe, expect, it } from 'vitest';
import { refuseNewWindows } from './new-windows';

// A window of the tests' own: the test runner restores its global window's members afterwards,
// and a locked `open` cannot be restored.
const window = new PageWindow() as unknown as Window & typeof globalThis;
const document = window.document;
beforeAll(() => refuseNewWindows(window));

// Whether the engine would get to act on the event.
function dispatched(element: Element, init: MouseEventInit & { type?: string }): boolean {
  const event = new window.MouseEvent(init.type ?? 'click', { bubbles: true, cancelable: true, ...init });
  element.dispatchEvent(event);
  return !event.defaultPrevented;
}

describe('new windows', () => {
  it('refuses window.open for good', () => {
    expect(window.open('tallyfern://app/index.html')).toBeNull();
    expect(() => Object.assign(window, { open: () => window })).toThrow();
    expect(window.open('https://example.com/', '_blank')).toBeNull();
  });

  it('stops the link activations that open another window and lets the others through', () => {
    document.body.innerHTML = `
      <a id="blank" href="tallyfern://app/index.html" target="_blank"><span id="inner">x</span></a>
      <a id="named" href="tallyfern://app/index.html" target="other">x</a>
      <a id="self" href="#top" target="_self">x</a>
      <a id="plain" href="#top">x</a>`;
    const at = (id: string) => document.getElementById(id)!;
    const cases: Array<[string, MouseEventInit & { type?: string }, boolean]> = [
      ['inner', {}, false],
      ['named', {}, false],
      ['plain', { shiftKey: true }, false],
      ['plain', { ctrlKey: true }, false],
      ['plain', { type: 'auxclick', button: 1 }, false],
      ['self', {}, true],
      ['plain', {}, true],
    ];
    for (const [id, init, passes] of cases) {
      expect(dispatched(at(id), init), `${id} ${JSON.stringify(init)}`).toBe(passes);
    }
  });

  it('stops a form sent to another window', () => {
    document.body.innerHTML = '<form id="away" target="_blank"></form><form id="here"></form>';
    const submitted = (id: string) => {
      const event = new window.Event('submit', { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(event);
      return !event.defaultPrevented;
    };
    expect(submitted('away')).toBe(false);
    expect(submitted('here')).toBe(true);
  });
});
