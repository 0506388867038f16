// Builds the panel page into the folder given as the first argument, unless the page's inputs
// are unchanged since the last build there. Every build type of the program shares one page.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [major, minor] = process.versions.node.split('.').map(Number);
if (major < 20 || (major === 20 && minor < 19)) {
  console.error(`The panel page needs Node 20.19 or later; this is Node ${process.versions.node}.`);
  process.exit(1);
}

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] ?? join(web, 'dist'));
const stamp = join(out, '.inputs-digest');

function files(path) {
  if (statSync(path).isDirectory()) {
    return readdirSync(path).sort().flatMap((name) => files(join(path, name)));
  }
  return [path];
}

const inputs = [
  'index.html',
  'csp.ts',
  'vite.config.ts',
  'tsconfig.json',
  'package-lock.json',
  'src',
  '../resources/icons',
  '../resources/phone-sync-url.txt',
].flatMap((path) => files(join(web, path)));
const hash = createHash('sha256');
for (const file of inputs) {
  if (/\.test\.tsx?$/.test(file)) continue;
  hash.update(relative(web, file)).update('\0').update(readFileSync(file)).update('\0');
}
const digest = hash.digest('hex');

if (existsSync(stamp) && readFileSync(stamp, 'utf8') === digest) {
  process.exit(0);
}
const bin = (name) => join(web, 'node_modules', '.bin', name);
if (!existsSync(bin('vite'))) {
  console.error('The panel page\'s packages are missing: run scripts/setup (npm ci in web/).');
  process.exit(1);
}
execFileSync(bin('tsc'), ['--noEmit', '-p', web], { cwd: web, stdio: 'inherit' });
execFileSync(bin('vite'), ['build', '--outDir', out, '--logLevel', 'warn'], { cwd: web, stdio: 'inherit' });
writeFileSync(stamp, digest);
