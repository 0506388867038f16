import { defineConfig } from 'vitest/config';
import { securityPolicyPlugin } from './csp.ts';

// The page runs in Qt WebEngine 6.4 (Chromium 102). Every file is emitted as its own asset so
// the program's asset table holds exactly the page, its script, its style sheet and the mark.
export default defineConfig({
  plugins: [securityPolicyPlugin()],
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
