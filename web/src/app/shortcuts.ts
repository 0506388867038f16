// The page's keyboard shortcuts; the first match acts and takes the key.
import type { Screen } from './shell-texts';

const TEXT_FIELDS = 'input, textarea';
const ENTER_IGNORED =
  'button, a, input, select, textarea, summary, [contenteditable]:not([contenteditable="false"]), [role="button"], [role="menuitem"], [role="option"], [role="combobox"]';

export interface ShortcutActions {
  screen: () => Screen;
  go: (screen: Screen) => void;
  // Escape: closes the About card when open, else goes back.
  escape: () => void;
  refreshAll: () => void;
  undo: () => void;
  quit: () => void;
}

export function runShortcut(event: KeyboardEvent, actions: ShortcutActions): void {
  if (event.defaultPrevented || event.isComposing) return;
  const target = event.target instanceof Element ? event.target : null;
  const inTextField = target?.closest(TEXT_FIELDS) != null;
  const command = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  let act: (() => void) | null = null;
  if (event.key === 'Escape') {
    act = actions.escape;
  } else if (event.key === 'Enter' && !command && actions.screen() === 'dashboard' && !target?.closest(ENTER_IGNORED)) {
    act = () => actions.go('customize');
  } else if (command && event.key === ',') {
    act = () => actions.go(actions.screen() === 'settings' ? 'dashboard' : 'settings');
  } else if (command && key === 'r') {
    act = actions.refreshAll;
  } else if (command && key === 'z' && !inTextField) {
    act = actions.undo;
  } else if (command && key === 'q' && !inTextField) {
    act = actions.quit;
  }
  if (act) {
    event.preventDefault();
    act();
  }
}
