// The shell's page-side interface, which the desktop shell injects into the page before any page
// script runs. Absent when the page is opened in a plain browser.
import type { Monitor, PhysicalSize } from './types';

export type ResizeDirection = 'North' | 'South';

export interface HostBridge {
  // Calls a command of the core; settles once with the core's JSON answer.
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  // Subscribes to an event of the core; the handler receives the payload alone.
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  currentMonitor(): Promise<Monitor | null>;
  scaleFactor(): Promise<number>;
  innerSize(): Promise<PhysicalSize>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
}

declare global {
  interface Window {
    __TALLYFERN_HOST__?: HostBridge;
  }
}

export function hostBridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TALLYFERN_HOST__;
}

// Whether the page runs inside the shell; window operations and panel-height commands do
// nothing without it.
export function hasShell(): boolean {
  return hostBridge() !== undefined;
}
