import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import type { JsonObject } from '../host/types';
import { baseSettings, liveBridge, mount, press, saved, settle, shellPage } from './fixtures/shell';

const page = shellPage();

describe('undo history', () => {
  it('keeps 20 undo entries and restores only the layouts and the notice flag', async () => {
    liveBridge();
    await mount();
    for (let step = 1; step <= 21; step++) {
      await act(() =>
        page.shell.onCustomizationChange({
          ...baseSettings,
          providers: [{ id: `step${step}`, enabled: true, metrics: [] }],
          detectionNoticeDismissed: step % 2 === 0,
        }),
      );
      await settle();
    }
    await act(() => page.shell.onSettingsChange({ ...(saved().at(-1) as JsonObject), theme: 'dark' }));
    await settle();
    const undos = async () => {
      await press('z', { ctrlKey: true });
      return saved().at(-1)!;
    };
    const first = await undos();
    expect(first.providers).toEqual([{ id: 'step20', enabled: true, metrics: [] }]);
    expect(first.detectionNoticeDismissed).toBe(true);
    expect(first.theme).toBe('dark');
    for (let step = 19; step >= 1; step--) await undos();
    expect(saved().at(-1)!.providers).toEqual([{ id: 'step1', enabled: true, metrics: [] }]);
    const count = saved().length;
    await press('Z', { ctrlKey: true });
    expect(saved()).toHaveLength(count);
  });
});
