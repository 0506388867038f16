import { describe, expect, it } from 'vitest';
import { backTarget, keyHints, nextRefreshText, platformFromAgent, providerDisplayName } from './shell-texts';

describe('footer next-refresh text', () => {
  const now = Date.parse('2026-06-10T12:00:00Z');
  const refreshedAgo = (ms: number) => new Date(now - ms).toISOString();

  it.each([
    [refreshedAgo(300_000 - 95_000), 'Next update in 2m'],
    [refreshedAgo(300_000 - 45_000), 'Next update in 45s'],
    [refreshedAgo(360_000), 'Next update in 0s'],
    [refreshedAgo(-60_000), 'Next update in 5m'],
    [null, 'Waiting for first update'],
    ['soon', 'Next update unavailable'],
  ])('%s reads %s', (last, text) => {
    expect(nextRefreshText(last, now)).toBe(text);
  });
});

describe('shell rules', () => {
  it('reads the platform and its key hints from the agent', () => {
    expect(platformFromAgent('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0')).toBe(
      'linux',
    );
    expect(platformFromAgent('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15')).toBe('macos');
    expect(platformFromAgent('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0')).toBe('windows');
    expect(keyHints('macos')).toEqual({ settings: '⌘,', quit: '⌘Q' });
    expect(keyHints('linux')).toEqual({ settings: 'Ctrl+,', quit: 'Ctrl+Q' });
  });

  it('names providers by custom name, catalog name or id', () => {
    const catalog = { providers: [{ id: 'codex', displayName: 'Codex', shortName: 'Codex' }], apiKeyProviderIds: [] };
    expect(providerDisplayName('codex', { providerNames: { codex: '  Work  ' } }, catalog)).toBe('Work');
    expect(providerDisplayName('codex', { providerNames: { codex: '   ' } }, catalog)).toBe('Codex');
    expect(providerDisplayName('zai', null, catalog)).toBe('zai');
  });

  it('goes back from a detail to customize and from the dashboard out', () => {
    expect(backTarget('provider:codex')).toBe('customize');
    expect(backTarget('phone')).toBe('dashboard');
    expect(backTarget('dashboard')).toBeNull();
  });
});
