// Every screen, menu, popover and sheet of the panel on a 1366x768 and a 1920x1080 screen, in the
// light and the Dark theme, on Claude and Codex readings and the OpenRouter API-key provider: each
// view is saved as a screenshot and passes the harness's layout check (nothing outside the panel
// or under the footer, no cut labels, text fields in the page's font).
import assert from 'node:assert/strict';
import { byText, scenario, settled, title, waitFor } from '../harness.mjs';

const SCREENS = ['1366x768', '1920x1080'];

const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme') ?? 'light');

// Back to the dashboard through the header's back button (Escape on the dashboard would end the
// standalone program).
async function backToDashboard(page) {
  while ((await title(page)) !== null) {
    const before = await title(page);
    await page.click('.screen-header__back');
    await waitFor(`leaving ${before}`, async () => (await title(page)) !== before);
    await settled(page);
  }
}

async function chooseTheme(page, name) {
  await page.keyboard.down('Control');
  await page.keyboard.press('Comma');
  await page.keyboard.up('Control');
  await waitFor('the settings screen', async () => (await title(page)) === 'Settings');
  await settled(page);
  await page.click('[role="combobox"][aria-label="Theme"]');
  await (await byText(page, '[role="listbox"][aria-label="Theme"] [role="option"]', name)).click();
  await waitFor(`the ${name} theme`, async () => (await theme(page)) === name.toLowerCase());
  await settled(page);
  await backToDashboard(page);
}

// Opens a menu with a secondary click on `selector`, checks it, and closes it with Escape,
// which the menu keeps to itself.
async function contextMenu(run, page, selector, name) {
  await page.click(selector, { button: 'right' });
  await waitFor('the context menu', () => page.$('.context-menu'));
  await settled(page);
  await run.screenshot(name);
  await page.keyboard.press('Escape');
  await waitFor('the context menu to close', async () => !(await page.$('.context-menu')));
}

// Rests the pointer on `selector` until `popover` opens, checks it, and moves away.
async function hover(run, page, selector, popover, name) {
  const target = await waitFor(selector, () => page.$(selector));
  await target.evaluate((e) => e.scrollIntoView({ block: 'center' }));
  await settled(page);
  await target.hover();
  await waitFor(popover, () => page.$(popover));
  await settled(page);
  await run.screenshot(name);
  await page.mouse.move(2, 2);
  await waitFor(`${popover} to close`, async () => !(await page.$(popover)));
}

async function walk(run, page, shade) {
  const shot = (name) => run.screenshot(`${shade}-${name}`);

  // The dashboard with both cards' on-demand rows shown, its popovers and menus.
  for (const id of ['claude', 'codex']) {
    const more = await page.$(`[data-provider-id="${id}"] .demand-divider[aria-expanded="false"]`);
    if (more) {
      await more.click();
      await settled(page);
    }
  }
  await page.evaluate(() => document.querySelector('.content').scrollTo(0, 0));
  await shot('dashboard');
  await hover(run, page, '[data-provider-id="claude"] .trend-chart-wrap', '.trend-detail', `${shade}-trend-detail`);
  const readings = await page.$$('.usage-reading-interactive');
  assert.ok(readings.length > 0, 'a usage reading with a model breakdown');
  await hover(run, page, '[data-provider-id="claude"] .usage-reading-interactive', '.model-usage-detail', `${shade}-model-breakdown`);
  await page.evaluate(() => {
    const all = document.querySelectorAll('.usage-reading-interactive');
    all[all.length - 1].setAttribute('data-walk-last', '');
  });
  await hover(run, page, '[data-walk-last]', '.model-usage-detail', `${shade}-model-breakdown-last`);
  await page.evaluate(() => document.querySelector('.content').scrollTo(0, 0));
  await settled(page);
  await contextMenu(run, page, '[data-provider-id="codex"] .provider-name', `${shade}-provider-menu`);
  // At the card's right edge the menu is moved in to fit.
  await contextMenu(run, page, '[data-provider-id="claude"] .provider-mark', `${shade}-provider-menu-right-edge`);
  await contextMenu(run, page, '[data-provider-id="claude"] section.metric', `${shade}-metric-menu`);

  await page.click('.options-menu__summary');
  await waitFor('the options menu', () => page.$('.options-menu[open] .options-menu__panel'));
  await settled(page);
  await shot('options-menu');
  await page.click('.options-menu__share-toggle');
  await waitFor('the share submenu', () => page.$('[role="menu"][aria-label="Share Screenshot"]'));
  await settled(page);
  await shot('options-share');
  await page.click('[role="menuitem"][aria-label="About Gaugeway"]');
  await waitFor('the About card', () => page.$('[role="dialog"][aria-label="About Gaugeway"]'));
  await settled(page);
  await shot('about');
  await page.keyboard.press('Escape');
  await waitFor('the About card to close', async () => !(await page.$('[role="dialog"]')));

  // Settings, its top and its end, and the theme list.
  await page.keyboard.down('Control');
  await page.keyboard.press('Comma');
  await page.keyboard.up('Control');
  await waitFor('the settings screen', async () => (await title(page)) === 'Settings');
  await settled(page);
  await shot('settings');
  await page.click('[role="combobox"][aria-label="Theme"]');
  await waitFor('the theme list', () => page.$('[role="listbox"][aria-label="Theme"]'));
  await settled(page);
  await shot('settings-theme-list');
  // Escape on the focused option closes the list and stays on the screen.
  await waitFor('the focused option', () => page.evaluate(() => document.activeElement?.getAttribute('role') === 'option'));
  await page.keyboard.press('Escape');
  await waitFor('the theme list to close', async () => !(await page.$('[role="listbox"][aria-label="Theme"]')));
  assert.equal(await title(page), 'Settings');
  await page.evaluate(() => document.querySelector('.content').scrollTo(0, 1e6));
  await settled(page);
  await shot('settings-end');
  await backToDashboard(page);

  // Customize: the list with its reset sheet, a reading provider's detail, the API-key
  // provider's detail with the key editor open.
  await page.click('.options-menu__summary');
  await page.click('[role="menuitem"][aria-label="Customize"]');
  await waitFor('the customize screen', async () => (await title(page)) === 'Customize');
  await settled(page);
  await shot('customize');
  await page.click('.screen-header__action[aria-label="Reset all customization"]');
  await waitFor('the reset sheet', () => page.$('.confirmation-sheet'));
  await settled(page);
  await shot('customize-reset-sheet');
  await page.keyboard.press('Escape');
  await waitFor('the reset sheet to close', async () => !(await page.$('.confirmation-sheet')));
  await page.click('button[aria-label="Customize Claude"]');
  await waitFor('the Claude detail', () => page.$('section.customize-detail[aria-label="Customize Claude"]'));
  await settled(page);
  await shot('customize-claude');
  await page.click('.screen-header__back');
  await waitFor('the customize list', async () => (await title(page)) === 'Customize');
  await settled(page);
  await page.click('button[aria-label="Customize OpenRouter"]');
  await waitFor('the OpenRouter detail', () => page.$('section[aria-label="OpenRouter API Key"]'));
  await settled(page);
  await page.click('section[aria-label="OpenRouter API Key"] .api-key-toggle');
  await waitFor('the key field', () => page.$('input[aria-label="OpenRouter API key"]'));
  await settled(page);
  await shot('customize-openrouter-key');
  await backToDashboard(page);

  // The phone screen with its two fields.
  await page.click('.options-menu__summary');
  await page.click('[role="menuitem"][aria-label="Connect to my phone"]');
  await waitFor('the phone screen', () => page.$('.phone-connect input[type="url"]'));
  await settled(page);
  await shot('phone');
  await backToDashboard(page);
}

await scenario(
  import.meta.url,
  { windowManager: 'openbox', screens: SCREENS, env: { TALLYFERN_TEST_PROVIDERS: 'claude,codex,openrouter' } },
  async (run) => {
    for (let i = 0; i < SCREENS.length; i++) {
      run.useScreen(i);
      const page = await run.startProgram();
      await waitFor('the cards with their readings', async () =>
        page.$$eval('.dashboard [data-provider-id] section.metric', (metrics) => metrics.length >= 4),
      );
      await settled(page);
      const [first, second] = (await theme(page)) === 'dark' ? ['Dark', 'Light'] : ['Light', 'Dark'];
      for (const shade of [first, second]) {
        if ((await theme(page)) !== shade.toLowerCase()) await chooseTheme(page, shade);
        await walk(run, page, shade.toLowerCase());
      }
      assert.equal(await run.quit(), 0, run.programOutput().slice(-4000));
    }
  },
);
