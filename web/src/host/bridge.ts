// The page-side interface to the shell (channel-bridge.ts builds it on the shell's QWebChannel).
// Absent when the page is opened in a plain browser.
import type { Monitor, PhysicalSize } from './types';

export type ResizeDirection = 'North' | 'South';

export interface HostBridge {
  // Calls a command of the core; settles once with the core's JSON answer or a CommandFailure,
  // at the latest when the time limit (milliseconds) has passed.
  invoke(name: string, args: Record<string, unknown>, limitMs?: number): Promise<unknown>;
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
