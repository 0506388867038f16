// The provider and metric context menus of the dashboard: placement at the pointer, keyboard
// moves through the enabled items and closing on Escape.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { SymbolIcon } from '../core/icons';

export const MENU_WIDTH = 196;
export const PROVIDER_MENU_HEIGHT_WITH_RENAME = 204;
export const PROVIDER_MENU_HEIGHT = 174;
export const METRIC_MENU_HEIGHT = 154;

export interface MenuItem {
  label: string;
  icon: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}
export type MenuEntry = MenuItem | 'separator';

const EDGE_PX = 6;

export function menuPosition(x: number, y: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(EDGE_PX, Math.min(x, window.innerWidth - MENU_WIDTH)),
    y: Math.max(EDGE_PX, Math.min(y, window.innerHeight - height)),
  };
}

// The menu's place once drawn: moved in further when its real size needs more room than the
// nominal size it was placed by, 6 px clear of every window edge.
export function fittedMenuPosition(x: number, y: number, size: { width: number; height: number }): { x: number; y: number } {
  return {
    x: Math.max(EDGE_PX, Math.min(x, window.innerWidth - size.width - EDGE_PX)),
    y: Math.max(EDGE_PX, Math.min(y, window.innerHeight - size.height - EDGE_PX)),
  };
}

interface ContextMenuProps {
  label: string;
  entries: MenuEntry[];
  x: number;
  y: number;
  fromKeyboard: boolean;
  onClose: () => void;
}

export function ContextMenu({ label, entries, x, y, fromKeyboard, onClose }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = menu.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    const fitted = fittedMenuPosition(x, y, rect);
    element.style.left = `${fitted.x}px`;
    element.style.top = `${fitted.y}px`;
  }, [x, y]);
  useEffect(() => {
    const element = menu.current;
    if (!element) return;
    if (fromKeyboard) {
      element.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus({ preventScroll: true });
    } else {
      element.focus({ preventScroll: true });
    }
  }, [x, y, fromKeyboard]);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (items.length === 0) return;
    if (event.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % items.length;
    else if (event.key === 'ArrowUp') next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    if (next !== null) {
      event.preventDefault();
      items[next].focus();
    }
  };

  return (
    <div
      ref={menu}
      class="context-menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      style={{ left: `${x}px`, top: `${y}px` }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entries.map((entry, i) =>
        entry === 'separator' ? (
          <div class="context-menu__separator" role="separator" key={`separator-${i}`} />
        ) : (
          <button
            type="button"
            role="menuitem"
            key={entry.label}
            class={entry.danger ? 'danger' : undefined}
            disabled={entry.disabled}
            onClick={entry.onSelect}
          >
            <SymbolIcon name={entry.icon} size={13} />
            <span>{entry.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
