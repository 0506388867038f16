import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import {
  ProgramMark,
  ProviderMark,
  SYMBOL_NAMES,
  SymbolIcon,
  providerMarkColour,
  providerMarkPath,
  providerMarkViewBox,
} from './icons';

let root: HTMLElement;
function draw(node: preact.ComponentChild): Element {
  root = document.createElement('div');
  document.body.appendChild(root);
  render(node, root);
  return root.firstElementChild!;
}

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('SymbolIcon', () => {
  it('has the 28 names, each drawing something', () => {
    expect(SYMBOL_NAMES).toHaveLength(28);
    for (const name of SYMBOL_NAMES) {
      expect(draw(<SymbolIcon name={name} />).childElementCount, name).toBeGreaterThan(0);
      render(null, root);
      root.remove();
    }
  });

  it('is a decorative 24-unit line drawing of the given size', () => {
    const svg = draw(<SymbolIcon name="gear" size={20} strokeWidth={1.5} />);
    expect(svg.getAttribute('class')).toBe('symbol-icon');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.getAttribute('height')).toBe('20');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('1.5');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it('draws back as chevron-left and star-filled as the filled star', () => {
    const inner = (name: string) => draw(<SymbolIcon name={name} />).innerHTML;
    const back = inner('back');
    render(null, root);
    root.remove();
    expect(inner('chevron-left')).toBe(back);
    render(null, root);
    root.remove();
    const starPath = draw(<SymbolIcon name="star" />).querySelector('path')!;
    const d = starPath.getAttribute('d');
    expect(starPath.getAttribute('fill')).toBeNull();
    render(null, root);
    root.remove();
    const filled = draw(<SymbolIcon name="star-filled" />).querySelector('path')!;
    expect(filled.getAttribute('d')).toBe(d);
    expect(filled.getAttribute('fill')).toBe('currentColor');
  });

  it('draws nothing for an unknown name, at the given size', () => {
    const svg = draw(<SymbolIcon name="toString" size={12} />);
    expect(svg.childElementCount).toBe(0);
    expect(svg.getAttribute('width')).toBe('12');
  });
});

describe('ProviderMark', () => {
  it('draws an account id with its family mark and colour', () => {
    const svg = draw(<ProviderMark providerId="claude@a1b2c3d4" />);
    expect(svg.getAttribute('class')).toBe('provider-icon');
    expect(svg.getAttribute('width')).toBe('18');
    const path = svg.querySelector('path')!;
    expect(path.getAttribute('d')).toBe(providerMarkPath('claude'));
    expect(path.getAttribute('fill')).toBe('#DE7356');
  });

  it('follows the text colour for a mark without its own', () => {
    expect(draw(<ProviderMark providerId="cursor" />).querySelector('path')!.getAttribute('fill')).toBe(
      'currentColor',
    );
  });

  it('joins the paths of a mark and keeps its view box', () => {
    expect(providerMarkViewBox('devin')).toBe('0 0 44 50');
    expect(providerMarkPath('devin').match(/M/g)).toHaveLength(3);
    expect(providerMarkViewBox('kimi@x')).toBe('0 0 24 25');
    expect(providerMarkColour('kimi@x')).toBe('#1783FF');
    expect(providerMarkViewBox('grok')).toBe('0 0 34.06 33');
  });

  it('draws an empty mark of the right size for an unknown provider', () => {
    const svg = draw(<ProviderMark providerId="nobody@home" size={16} />);
    expect(svg.getAttribute('viewBox')).toBe('0 0 100 100');
    expect(svg.getAttribute('width')).toBe('16');
    expect(svg.querySelector('path')!.getAttribute('d')).toBe('');
    expect(providerMarkColour('nobody')).toBeNull();
  });
});

describe('ProgramMark', () => {
  it('is a decorative contained image unless told otherwise', () => {
    const img = draw(<ProgramMark size={14} />) as HTMLImageElement;
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('aria-hidden')).toBe('true');
    expect(img.style.objectFit).toBe('contain');
    render(null, root);
    root.remove();
    expect(draw(<ProgramMark decorative={false} />).getAttribute('alt')).toBe('Tallyfern');
  });
});
