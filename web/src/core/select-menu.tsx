// The drop-down control: a trigger showing the current choice and a floating list of options,
// attached to the end of the body so no card clips it, placed above the trigger when the room
// below is short, and driven fully by keyboard as well as by pointer.
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { SymbolIcon } from './icons';
import { systemPrefersReducedMotion } from './motion';
import './select-menu.css';

export type SelectVariant = 'field' | 'title';

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectMenuProps {
  label: string;
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  variant?: SelectVariant;
}

export interface TriggerRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
  width: number;
}

export interface PlacementInput {
  trigger: TriggerRect;
  windowWidth: number;
  windowHeight: number;
  expectedHeight: number;
  // The drawn list width, or null before the list is drawn.
  listWidth: number | null;
  variant: SelectVariant;
}

export interface Placement {
  above: boolean;
  maxHeight: number;
  top: number;
  left: number;
  triggerWidth: number;
}

const EDGE = 8;
const GAP = 5;

export function placeSelectList({
  trigger,
  windowWidth,
  windowHeight,
  expectedHeight,
  listWidth,
  variant,
}: PlacementInput): Placement {
  const bottomLimit = windowHeight - EDGE;
  const roomAbove = Math.max(0, trigger.top - EDGE - GAP);
  const roomBelow = Math.max(0, bottomLimit - trigger.bottom - GAP);
  const above = roomBelow < Math.min(expectedHeight, 120) && roomAbove > roomBelow;
  const maxHeight = Math.max(48, Math.floor(above ? roomAbove : roomBelow));
  const triggerWidth = Math.round(trigger.width);
  const shown = Math.min(expectedHeight, maxHeight);
  const width = listWidth ?? Math.max(triggerWidth, variant === 'title' ? 138 : 132);
  const top = above ? trigger.top - GAP - shown : trigger.bottom + GAP;
  const left = variant === 'title' ? trigger.left - GAP : trigger.right - width;
  return {
    above,
    maxHeight,
    triggerWidth,
    top: Math.round(Math.max(EDGE, Math.min(top, bottomLimit - shown))),
    left: Math.round(Math.max(EDGE, Math.min(left, windowWidth - EDGE - width))),
  };
}

type FocusTarget = 'selected' | 'first' | 'last';

function randomId(): string {
  return `select-menu-${Math.random().toString(36).slice(2, 10)}`;
}

function reducedMotion(): boolean {
  return document.documentElement.hasAttribute('data-reduced-motion') || systemPrefersReducedMotion();
}

const CLOSE_MS = 100;

export function SelectMenu({ label, value, options, onChange, variant = 'field' }: SelectMenuProps) {
  const [open, setOpen] = useState(false);
  const [closing, setClosing] = useState(false);
  const [placement, setPlacement] = useState<Placement>({
    above: false,
    maxHeight: 240,
    top: 8,
    left: 8,
    triggerWidth: 132,
  });
  const [positioned, setPositioned] = useState(false);
  const [listId] = useState(randomId);
  const control = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const focusTarget = useRef<FocusTarget>('selected');
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const selectedIndex = options.findIndex((option) => option.value === value);
  const current = selectedIndex >= 0 ? options[selectedIndex].label : value;

  const place = () => {
    const button = trigger.current;
    if (!button) return;
    const rect = button.getBoundingClientRect();
    const drawn = list.current;
    setPlacement(
      placeSelectList({
        trigger: rect,
        windowWidth: window.innerWidth,
        windowHeight: window.innerHeight,
        expectedHeight: drawn && drawn.scrollHeight > 0 ? drawn.scrollHeight : 24 * options.length + 12,
        listWidth: drawn && drawn.offsetWidth > 0 ? drawn.offsetWidth : null,
        variant,
      }),
    );
    setPositioned(true);
  };

  const openWith = (target: FocusTarget) => {
    if (closeTimer.current !== null) {
      clearTimeout(closeTimer.current);
      closeTimer.current = null;
    }
    focusTarget.current = target;
    setClosing(false);
    setPositioned(false);
    setOpen(true);
  };

  const close = (refocus: boolean) => {
    setOpen(false);
    const duration = reducedMotion() ? 0 : CLOSE_MS;
    if (duration > 0) {
      setClosing(true);
      closeTimer.current = setTimeout(() => {
        closeTimer.current = null;
        setClosing(false);
      }, duration);
    }
    if (refocus) trigger.current?.focus();
  };

  // Placed once the opened list is drawn, and focused once placed: until then it is hidden, and
  // a hidden option takes no focus.
  useLayoutEffect(() => {
    if (open) place();
  }, [open]);
  useLayoutEffect(() => {
    if (!open || !positioned) return;
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('[role="option"]') ?? [])];
    const index =
      focusTarget.current === 'first'
        ? 0
        : focusTarget.current === 'last'
          ? buttons.length - 1
          : Math.max(0, selectedIndex);
    buttons[index]?.focus();
  }, [open, positioned]);

  useEffect(() => {
    if (!open) return;
    const replace = () => place();
    const outside = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (control.current?.contains(target) || list.current?.contains(target))) return;
      close(false);
    };
    document.addEventListener('scroll', replace, true);
    window.addEventListener('resize', replace);
    document.addEventListener('pointerdown', outside, true);
    return () => {
      document.removeEventListener('scroll', replace, true);
      window.removeEventListener('resize', replace);
      document.removeEventListener('pointerdown', outside, true);
    };
  }, [open, options, variant]);

  useEffect(
    () => () => {
      if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    },
    [],
  );

  const onTriggerKey = (event: KeyboardEvent) => {
    const target: FocusTarget | null =
      event.key === 'ArrowDown'
        ? 'selected'
        : event.key === 'Enter' || event.key === ' '
          ? 'first'
          : event.key === 'ArrowUp'
            ? 'last'
            : null;
    if (target === null) return;
    event.preventDefault();
    openWith(target);
  };

  const onOptionKey = (event: KeyboardEvent, index: number) => {
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('[role="option"]') ?? [])];
    const count = buttons.length;
    let next: number | null = null;
    switch (event.key) {
      case 'ArrowDown':
        next = (index + 1) % count;
        break;
      case 'ArrowUp':
        next = (index - 1 + count) % count;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = count - 1;
        break;
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        close(true);
        return;
      case 'Tab':
        close(false);
        return;
      default:
        return;
    }
    event.preventDefault();
    buttons[next]?.focus();
  };

  const choose = (chosen: string) => {
    close(true);
    if (chosen !== value) onChange(chosen);
  };

  const shown = open || closing;
  const listClasses = [
    'select-menu__list',
    placement.above ? 'select-menu__list--above' : '',
    variant === 'title' ? 'select-menu__list--title' : '',
    positioned ? '' : 'select-menu__list--pending',
    closing ? 'select-menu__list--closing' : '',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div class={variant === 'title' ? 'select-menu select-menu--title' : 'select-menu'} ref={control}>
      <button
        type="button"
        class="select-menu__trigger"
        ref={trigger}
        role="combobox"
        aria-label={label}
        aria-haspopup="listbox"
        aria-controls={listId}
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => (open ? close(false) : openWith('selected'))}
        onKeyDown={onTriggerKey}
      >
        <span class="select-menu__value">{current}</span>
        <SymbolIcon name="chevron-down" size={12} />
      </button>
      {shown
        ? createPortal(
            <div
              id={listId}
              ref={list}
              class={listClasses}
              role="listbox"
              aria-label={label}
              style={{
                '--select-menu-max-height': `${placement.maxHeight}px`,
                '--select-menu-trigger-width': `${placement.triggerWidth}px`,
                top: `${placement.top}px`,
                left: `${placement.left}px`,
              }}
            >
              {options.map((option, index) => {
                const selected = option.value === value;
                return (
                  <button
                    type="button"
                    key={option.value}
                    role="option"
                    class={selected ? 'select-menu__option active' : 'select-menu__option'}
                    aria-selected={selected ? 'true' : 'false'}
                    tabIndex={-1}
                    onClick={() => choose(option.value)}
                    onKeyDown={(event) => onOptionKey(event, index)}
                  >
                    <span class="select-menu__check">{selected ? <SymbolIcon name="check" size={12} /> : null}</span>
                    <span>{option.label}</span>
                  </button>
                );
              })}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
