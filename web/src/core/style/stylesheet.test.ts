// @vitest-environment node
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { beforeAll, describe, expect, it } from 'vitest';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
let css = '';

beforeAll(async () => {
  const result = (await build({
    root: web,
    configFile: resolve(web, 'vite.config.ts'),
    logLevel: 'silent',
    build: { write: false, outDir: resolve(web, 'build/stylesheet-test') },
  })) as Rollup.RollupOutput | Rollup.RollupOutput[];
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  css = outputs
    .filter((item): item is Rollup.OutputAsset => item.type === 'asset' && item.fileName.endsWith('.css'))
    .map((item) => String(item.source))
    .join('\n');
}, 60_000);

describe('built style sheet', () => {
  it('uses nothing the webview cannot read', () => {
    expect(css.length).toBeGreaterThan(1000);
    for (const feature of ['color-mix(', ':has(', '@container', 'dvh']) {
      expect(css, feature).not.toContain(feature);
    }
  });

  it('carries both themes and the root attributes', () => {
    const compact = css.replace(/\s+/g, '');
    expect(compact).toContain('--tray:#fff');
    expect(compact).toMatch(/--tray:#1d1d1f/);
    expect(compact).toMatch(/\[data-theme=(dark|"dark"|'dark')\]/);
    expect(compact).toMatch(/\[data-density=(compact|"compact"|'compact')\]/);
    expect(compact).toContain('[data-reduced-motion]');
  });
});
