import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';
import { securityPolicyPlugin } from './csp.ts';

// The default phone-sync server URL; the core's build reads the same file.
const phoneSyncUrl = readFileSync(new URL('../resources/phone-sync-url.txt', import.meta.url), 'utf8').trim();

// The page runs in Qt WebEngine 6.4 (Chromium 102). Every file is emitted as its own asset so
// the program's asset table holds exactly the page, its script, its style sheet and the mark.
// The unit tests read clock times and dates in one fixed zone and locale, whatever the machine's.
// Set here so that the test workers, started from this process, inherit them.
if (process.env.VITEST) {
  process.env.TZ = 'America/New_York';
  process.env.LC_ALL = 'en_US.UTF-8';
  process.env.LANG = 'en_US.UTF-8';
}

// The dark palette is written once, for the chosen dark theme; the style sheet's build copies it
// for the desktop's dark scheme when no light theme is chosen (the webview has no CSS nesting to
// say both in one rule).
const DARK_THEME = ":root[data-theme='dark']";
const DARK_SCHEME = ":root:not([data-theme='light'])";

export default defineConfig({
  plugins: [securityPolicyPlugin()],
  define: { __PHONE_SYNC_URL__: JSON.stringify(phoneSyncUrl) },
  css: {
    postcss: {
      plugins: [
        {
          postcssPlugin: 'dark-scheme-palette',
          Once(root, { atRule }) {
            root.walkRules((rule) => {
              if (rule.selector !== DARK_THEME || rule.parent?.type !== 'root') return;
              const scheme = atRule({ name: 'media', params: '(prefers-color-scheme: dark)' });
              scheme.append(rule.clone({ selector: DARK_SCHEME }));
              rule.before(scheme);
            });
          },
        },
      ],
    },
  },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    assetsInlineLimit: 0,
    modulePreload: false,
    emptyOutDir: true,
  },
  test: {
    environment: 'happy-dom',
  },
});
