import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { withInlineCode, withoutBackticks } from './inline-code';

const host = document.createElement('div');
const shown = (text: string) => {
  render(<p>{withInlineCode(text)}</p>, host);
  return host.firstElementChild!;
};
afterEach(() => render(null, host));

describe('inline code in messages', () => {
  it.each([
    ['Not logged in. Run `claude` to authenticate.', 'Not logged in. Run <code>claude</code> to authenticate.'],
    ['Run `devin auth login` or sign in.', 'Run <code>devin auth login</code> or sign in.'],
    ['`a` and `b`', '<code>a</code> and <code>b</code>'],
    // A lone or empty pair of backticks is text, as is a pair across a line break.
    ['It costs 5` more', 'It costs 5` more'],
    ['empty `` pair', 'empty `` pair'],
    ['split `one\ntwo`', 'split `one\ntwo`'],
    ['', ''],
  ])('%j', (text, html) => {
    expect(shown(text).innerHTML).toBe(html);
  });

  it('keeps markup in the message as text, inside and outside the quoted spans', () => {
    const p = shown('Run `<img src=x onerror=alert(1)>` then <b>retry</b>.');
    expect(p.querySelector('img, b')).toBeNull();
    expect(p.querySelector('code')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(p.textContent).toBe('Run <img src=x onerror=alert(1)> then <b>retry</b>.');
  });

  it('unmarks the spans for plain-text places', () => {
    expect(withoutBackticks('Run `grok login` again, or `x')).toBe('Run grok login again, or `x');
  });
});
