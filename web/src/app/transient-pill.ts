// The transient pill: one short confirmation at a time, gone after a moment or when cleared.
import { signal } from '@preact/signals';
import { PILL_MS } from './shell-texts';

export class TransientPill {
  readonly text = signal<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  show(text: string): void {
    this.text.value = text;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.text.value = null;
    }, PILL_MS);
  }

  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.text.value = null;
  }
}
