// The footer's options menu and its share submenu. The menu closes on a chosen item, on Escape
// (the focus goes back to its summary) and on a press outside it; its state lives with the shell,
// which also closes it when the panel hides or the About card opens.
import { createRef } from 'preact';
import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { SymbolIcon } from '../core/icons';

export class MenuState {
  readonly open = signal(false);
  readonly shareOpen = signal(false);
  readonly details = createRef<HTMLDetailsElement>();
  readonly summary = createRef<HTMLElement>();

  close(): void {
    this.open.value = false;
    this.shareOpen.value = false;
    if (this.details.current) this.details.current.open = false;
  }

  focusSummary(): void {
    this.summary.current?.focus();
  }
}

export interface OptionsMenuProps {
  menu: MenuState;
  hints: { settings: string; quit: string };
  // The enabled providers that can be shared, in the user's order.
  shareProviderIds: string[];
  displayName: (providerId: string) => string;
  onPhone: () => void;
  onCustomize: () => void;
  onSettings: () => void;
  onShare: (providerId: string) => void;
  onCheckForUpdates: () => void;
  onAbout: () => void;
  onQuit: () => void;
}

const menuItem = (label: string, icon: string, hint: string | null, action: () => void, extra = '') => (
  <button type="button" role="menuitem" class={`options-menu__item ${extra}`.trim()} aria-label={label} onClick={action}>
    <SymbolIcon name={icon} size={14} />
    <span class="options-menu__label">{label}</span>
    {hint ? <kbd class="options-menu__hint">{hint}</kbd> : null}
  </button>
);

export function OptionsMenu(props: OptionsMenuProps) {
  const { menu, hints } = props;

  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const details = menu.details.current;
      if (details?.open && !(event.target instanceof Node && details.contains(event.target))) menu.close();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, []);

  return (
    <details
      class="options-menu"
      ref={menu.details}
      open={menu.open.value}
      onToggle={(event) => {
        menu.open.value = (event.currentTarget as HTMLDetailsElement).open;
        if (!menu.open.value) menu.shareOpen.value = false;
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && menu.open.peek()) {
          event.preventDefault();
          event.stopPropagation();
          menu.close();
          menu.focusSummary();
        }
      }}
    >
      <summary class="options-menu__summary" aria-label="Open options" ref={menu.summary}>
        <span>Options</span>
        <SymbolIcon name="chevron-down" size={12} />
      </summary>
      <div
        class="options-menu__panel"
        role="menu"
        aria-label="Options menu"
        onClick={(event) => {
          const button = event.target instanceof Element ? event.target.closest('button') : null;
          if (button && !button.classList.contains('options-menu__share-toggle')) menu.close();
        }}
      >
        {menuItem('Connect to my phone', 'sliders', null, props.onPhone)}
        {menuItem('Customize', 'sliders', '↩', props.onCustomize)}
        {menuItem('Settings', 'gear', hints.settings, props.onSettings)}
        <div class="options-menu__separator" role="separator" />
        <div class="options-menu__share">
          <button
            type="button"
            role="menuitem"
            class="options-menu__item options-menu__share-toggle"
            aria-expanded={menu.shareOpen.value ? 'true' : 'false'}
            onClick={() => (menu.shareOpen.value = !menu.shareOpen.peek())}
          >
            <SymbolIcon name="chevron-left" size={14} />
            <span class="options-menu__label">Share Screenshot</span>
          </button>
          {menu.shareOpen.value ? (
            <div class="options-menu__submenu" role="menu" aria-label="Share Screenshot">
              {props.shareProviderIds.map((id) => (
                <button type="button" role="menuitem" class="options-menu__item" key={id} onClick={() => props.onShare(id)}>
                  <span class="options-menu__label">{props.displayName(id)}</span>
                </button>
              ))}
            </div>
          ) : null}
        </div>
        {menuItem('Check for Updates…', 'refresh', null, props.onCheckForUpdates)}
        <div class="options-menu__separator" role="separator" />
        {menuItem('About Gaugeway', 'about', null, props.onAbout)}
        {menuItem('Quit Gaugeway', 'power', hints.quit, props.onQuit, 'options-menu__item--danger')}
      </div>
    </details>
  );
}
