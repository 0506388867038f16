// The screens of the panel and the moves between them: the current screen and its slide, the walk
// back, the screens the core asks for, and the Back button's focus after a provider opens.
import { signal } from '@preact/signals';
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect } from 'preact/hooks';
import { slideOffset, springDurationMs, springEase } from '../core/motion';
import { backTarget, screenOrder, type Screen } from './shell-texts';

export interface Slide {
  from: Screen;
  direction: 1 | -1;
}

export class Navigation {
  readonly screen = signal<Screen>('dashboard');
  readonly slide = signal<Slide | null>(null);
  private focusBack = false;

  constructor(private readonly reducedMotion: () => boolean) {}

  go(next: Screen): void {
    const current = this.screen.peek();
    if (next === current) return;
    const direction = screenOrder(next) >= screenOrder(current) ? 1 : -1;
    this.slide.value = this.reducedMotion() ? null : { from: current, direction };
    this.screen.value = next;
  }

  // One screen back; false on the dashboard, where going back leaves the panel.
  back(): boolean {
    const target = backTarget(this.screen.peek());
    if (target === null) return false;
    this.go(target);
    return true;
  }

  // The core's open-screen event: "settings" opens the settings, anything else the customize list.
  openScreen(name: string): void {
    this.go(name === 'settings' ? 'settings' : 'customize');
  }

  openProvider(providerId: string, moveFocus: boolean): void {
    this.focusBack = moveFocus;
    this.go(`provider:${providerId}`);
  }

  // Whether the Back button should take the focus now that the screen is drawn; asked once.
  takeFocusBack(): boolean {
    const focus = this.focusBack;
    this.focusBack = false;
    return focus;
  }
}

// Slides the leaving page out and the current one in on the stage.
export function useScreenSlide(navigation: Navigation, stageRef: RefObject<HTMLElement>, reducedMotion: () => boolean) {
  const slide = navigation.slide;
  useLayoutEffect(() => {
    const moving = slide.value;
    const stage = stageRef.current;
    if (!moving) return;
    // A screen opened before the stage is drawn (an open-screen while the bootstrap is pending)
    // has nothing to slide from.
    if (!stage) {
      slide.value = null;
      return;
    }
    const incoming = stage.querySelector<HTMLElement>(`.screen-page--current`);
    const outgoing = stage.querySelector<HTMLElement>(`.screen-page--leaving`);
    const duration = springDurationMs(reducedMotion());
    const width = stage.getBoundingClientRect().width || 320;
    const start = performance.now();
    let frame = 0;
    const step = (time: number) => {
      const progress = duration > 0 ? Math.min(1, (time - start) / duration) : 1;
      const eased = springEase(progress);
      if (incoming) incoming.style.transform = `translateX(${slideOffset(eased, width, moving.direction)}px)`;
      if (outgoing) outgoing.style.transform = `translateX(${-slideOffset(1 - eased, width, moving.direction)}px)`;
      if (progress < 1) {
        frame = requestAnimationFrame(step);
      } else {
        if (incoming) incoming.style.transform = '';
        slide.value = null;
      }
    };
    step(start);
    return () => cancelAnimationFrame(frame);
  }, [slide.value]);
}

// Focuses the header's Back button once the screen a focus-moving open asked for is drawn.
export function useBackFocus(navigation: Navigation, backButton: RefObject<HTMLElement>) {
  useEffect(() => {
    if (navigation.takeFocusBack()) backButton.current?.focus();
  }, [navigation.screen.value]);
}
