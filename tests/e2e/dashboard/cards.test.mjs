// The dashboard on Claude and Codex readings (the providers' own descriptors, each refresh
// answering a fixed reading): the cards in their order with plan, meters, reset times and pace
// warnings, in the light and the Dark theme; Alt+Down on a card's grip saves the new order, and
// "Hide" from the card's context menu hides it.
import assert from 'node:assert/strict';
import { invoke, scenario, settled, title, waitFor } from '../harness.mjs';

const cardOrder = (page) => page.$$eval('.dashboard [data-provider-id]', (cards) => cards.map((c) => c.dataset.providerId));
const savedOrder = async (page) => {
  const state = await invoke(page, 'get_app_settings');
  return state.settings.providers.filter((p) => p.enabled).map((p) => p.id);
};

// What each card shows: plan, and per quota its label, meter value, level, reading, reset text
// and pace warning.
const cards = (page) =>
  page.$$eval('.dashboard [data-provider-id]', (shells) =>
    shells.map((shell) => ({
      id: shell.dataset.providerId,
      name: shell.querySelector('.provider-name')?.textContent,
      plan: shell.querySelector('.plan')?.textContent ?? null,
      error: shell.querySelector('.provider-error-row')?.textContent ?? null,
      quotas: [...shell.querySelectorAll('section.metric')].map((metric) => ({
        label: metric.querySelector('.metric__label')?.textContent,
        used: Number(metric.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')),
        level: [...(metric.querySelector('.meter')?.classList ?? [])].find((c) => c.startsWith('meter--')),
        reading: metric.querySelector('.metric__value')?.textContent,
        reset: metric.querySelector('.metric__reset')?.textContent,
        pace: metric.querySelector('.pace-warning')?.textContent ?? null,
      })),
    })),
  );

// The page's surface colour and the theme attribute.
const surface = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    background: getComputedStyle(document.body).backgroundColor,
  }));
const luminance = (rgb) => {
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).map(Number);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

await scenario(import.meta.url, { windowManager: 'openbox', env: { TALLYFERN_TEST_PROVIDERS: 'claude,codex' } }, async (run) => {
  const page = await run.startProgram();
  await waitFor('both cards with their readings', async () => {
    const shown = await cards(page);
    return shown.length === 2 && shown.every((c) => c.plan !== null && c.quotas.length >= 2);
  });

  // The cards in the providers' order, each quota with its meter, reset time and pace.
  const shown = await cards(page);
  assert.deepEqual(shown.map((c) => [c.id, c.name, c.plan, c.error]), [
    ['claude', 'Claude', 'Max', null],
    ['codex', 'Codex', 'Plus', null],
  ]);
  const quota = (id, label) => shown.find((c) => c.id === id).quotas.find((q) => q.label === label);
  assert.equal(quota('claude', 'Session').used, 81);
  assert.equal(quota('claude', 'Weekly').used, 30);
  assert.equal(quota('codex', 'Session').used, 42);
  assert.equal(quota('codex', 'Weekly').used, 88);
  for (const card of shown) {
    for (const q of card.quotas) assert.match(q.reset, /^Resets /, `${card.id} ${q.label}: ${q.reset}`);
  }
  // 81 % four hours into five and 88 % five days into seven run out before they reset.
  for (const [id, label] of [['claude', 'Session'], ['codex', 'Weekly']]) {
    assert.match(quota(id, label).pace ?? '', /^Limit /, `${id} ${label} warns of its pace`);
    assert.equal(quota(id, label).level, 'meter--critical');
  }
  for (const [id, label] of [['claude', 'Weekly'], ['codex', 'Session']]) {
    assert.equal(quota(id, label).pace, null, `${id} ${label} is on pace`);
    assert.equal(quota(id, label).level, 'meter--normal');
  }
  const trendBars = await page.$$eval('[data-provider-id="claude"] .trend-row .trend-bar', (bars) => bars.length);
  assert.ok(trendBars >= 30, `the 30-day usage trend: ${trendBars} bars`);
  await settled(page);
  const light = await surface(page);
  assert.ok(luminance(light.background) > 128, `a light surface: ${light.background}`);
  await run.screenshot('dashboard-light');

  // The Dark theme, chosen on the settings screen.
  await page.keyboard.down('Control');
  await page.keyboard.press('Comma');
  await page.keyboard.up('Control');
  await waitFor('the settings screen', async () => (await title(page)) === 'Settings');
  await settled(page);
  await page.click('[role="combobox"][aria-label="Theme"]');
  const dark = await waitFor('the Dark option', async () => {
    const options = await page.$$('[role="listbox"][aria-label="Theme"] [role="option"]');
    for (const option of options) {
      if ((await option.evaluate((e) => e.textContent.trim())) === 'Dark') return option;
    }
    return null;
  });
  await dark.click();
  await waitFor('the dark theme', async () => (await surface(page)).theme === 'dark');
  await settled(page);
  await page.keyboard.press('Escape');
  await waitFor('the dashboard', async () => (await title(page)) === null);
  await settled(page);
  const darkSurface = await surface(page);
  assert.ok(luminance(darkSurface.background) < 80, `a dark surface: ${darkSurface.background}`);
  assert.equal((await invoke(page, 'get_app_settings')).settings.theme, 'dark');
  await page.mouse.move(160, 4);
  await run.screenshot('dashboard-dark');

  // Alt+Down on Claude's grip moves it below Codex, and the order is saved.
  await page.focus('[data-provider-id="claude"] .drag-grip');
  await page.keyboard.down('Alt');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.up('Alt');
  await waitFor('the saved order', async () => (await savedOrder(page)).join() === 'codex,claude');
  await settled(page);
  await waitFor('the cards in the new order', async () => (await cardOrder(page)).join() === 'codex,claude');
  await settled(page);
  await run.screenshot('reordered');

  // "Hide Codex" from the card's context menu hides the card.
  const header = await page.$('[data-provider-id="codex"] .provider-name');
  await header.click({ button: 'right' });
  const hide = await waitFor('the Hide item', async () => {
    for (const item of await page.$$('.context-menu [role="menuitem"]')) {
      if ((await item.evaluate((e) => e.textContent.trim())) === 'Hide Codex') return item;
    }
    return null;
  });
  await hide.click();
  await waitFor('the Codex card to go', async () => (await cardOrder(page)).join() === 'claude');
  await settled(page);
  assert.deepEqual(await savedOrder(page), ['claude']);
  await run.screenshot('codex-hidden');

  assert.equal(await run.quit(), 0, run.programOutput().slice(-4000));
});
