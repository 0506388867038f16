// The page's content security policy and the build step that puts it into the page. The webview's
// scheme handler cannot send response headers, so the policy travels in a <meta http-equiv> tag,
// the first element of the head. Scripts are limited to the page's own origin plus the digest of
// the one page script, which the script tag also carries as its integrity value.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const basePolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'";

// The digest in the policy's source form: 'sha256-<standard base64>'.
export function scriptDigest(bytes: Uint8Array): string {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// The policy with the script sources put after default-src.
export function policyWithScript(digest: string): string {
  const [first, ...rest] = basePolicy.split('; ');
  return [first, `script-src 'self' ${digest}`, ...rest].join('; ');
}

export function securityPolicyPlugin(): Plugin {
  return {
    name: 'tallyfern-security-policy',
    apply: 'build',
    enforce: 'post',
    // Runs on the files as written, so the digest is that of the bytes the program embeds.
    writeBundle(options, bundle) {
      const dir = options.dir ?? 'dist';
      const entries = Object.values(bundle).filter(
        (item) => item.type === 'chunk' && item.isEntry,
      );
      if (entries.length !== 1) {
        throw new Error(`expected one page script, found ${entries.length}`);
      }
      const scriptName = entries[0].fileName;
      const digest = scriptDigest(readFileSync(join(dir, scriptName)));
      const htmlPath = join(dir, 'index.html');
      let html = readFileSync(htmlPath, 'utf8');

      const scriptTag = new RegExp(`<script ([^>]*)src="/${scriptName.replace(/[.]/g, '\\.')}"`);
      if (!scriptTag.test(html)) {
        throw new Error(`the page does not load ${scriptName}`);
      }
      const integrity = digest.slice(1, -1);
      html = html.replace(scriptTag, `<script $1integrity="${integrity}" src="/${scriptName}"`);

      if (!/<head>/.test(html)) {
        throw new Error('the page has no <head>');
      }
      const meta = `<meta http-equiv="Content-Security-Policy" content="${policyWithScript(digest)}">`;
      html = html.replace('<head>', `<head>\n    ${meta}`);
      writeFileSync(htmlPath, html);
    },
  };
}
