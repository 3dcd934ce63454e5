// The page's one way to reach the program. The shell adds a script to every page load, before
// this one runs, that defines window.__VX__:
//   invoke(cmd, args, options) -> Promise   answer, or the failure value (a program command's
//                                           error text); two once callbacks per call, keyed
//   invokeText(cmd, args) -> Promise        the same with the answer's JSON text, unparsed
//   addCallback(fn, once) -> id             register fn for deliveries from the native side
//   removeCallback(id)                      later deliveries to id are dropped
//   CHANNEL_MARKER                          prefix of a channel's reference text "<marker>:<id>"
// On top of it this module holds calls made before it exists, the ordered channels and the
// update handle.

export interface PageBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  invokeText(cmd: string, args?: Record<string, unknown>): Promise<string>;
  addCallback(fn: (payload: unknown) => void, once?: boolean): number;
  removeCallback(id: number): void;
  CHANNEL_MARKER?: string;
}

declare global {
  interface Window {
    __VX__?: PageBridge;
  }
}

export const DEFAULT_CHANNEL_MARKER = '__CHANNEL__';
export const BRIDGE_READY_EVENT = 'vx-bridge-ready';

function transport(): PageBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VX__;
}

// Calls made before the bridge exists wait here and go out, in order, once it appears.
let held: Array<(t: PageBridge) => void> = [];
let waiting = false;

function flushHeld() {
  const t = transport();
  if (!t) return;
  const calls = held;
  held = [];
  waiting = false;
  for (const send of calls) send(t);
}

function whenReady(send: (t: PageBridge) => void) {
  const t = transport();
  if (t && held.length === 0) {
    send(t);
    return;
  }
  held.push(send);
  if (!waiting && typeof window !== 'undefined') {
    waiting = true;
    window.addEventListener(BRIDGE_READY_EVENT, flushHeld, { once: true });
    window.addEventListener('DOMContentLoaded', flushHeld, { once: true });
    window.addEventListener('load', flushHeld, { once: true });
  }
  flushHeld();
}

/** For tests: forget calls still waiting for a bridge. */
export function resetBridgeQueue() {
  held = [];
  waiting = false;
}

export function addCallback(fn: (payload: unknown) => void, once = false): number {
  const t = transport();
  if (!t) throw new Error('page bridge is not available');
  return t.addCallback(fn, once);
}

export function removeCallback(id: number) {
  transport()?.removeCallback(id);
}

/** Sends one command; resolves with its answer or rejects with its failure value, unchanged. */
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    whenReady((t) => {
      try {
        t.invoke(cmd, args, options).then((v) => resolve(v as T), reject);
      } catch (e) {
        reject(e);
      }
    });
  });
}

/**
 * Sends one command; resolves with its answer's JSON text as the program wrote it, so that a
 * caller can tell an answer it already has without parsing it.
 */
export function invokeText(cmd: string, args: Record<string, unknown> = {}): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    whenReady((t) => {
      try {
        t.invokeText(cmd, args).then(resolve, reject);
      } catch (e) {
        reject(e);
      }
    });
  });
}

type ChannelDelivery = { index: number; message: unknown } | { end: true; index: number };

/** Page end of an ordered message stream from the native side. */
export class CallbackChannel<T = unknown> {
  readonly id: number;
  #handler: (payload: T) => void;
  #next = 0;
  #held = new Map<number, T>();
  #end: number | undefined;
  #marker: string;

  constructor(handler?: (payload: T) => void) {
    this.#handler = handler ?? (() => {});
    this.#marker = transport()?.CHANNEL_MARKER ?? DEFAULT_CHANNEL_MARKER;
    this.id = addCallback((raw) => this.#deliver(raw as ChannelDelivery), false);
  }

  set onmessage(handler: (payload: T) => void) {
    this.#handler = handler;
  }

  get onmessage(): (payload: T) => void {
    return this.#handler;
  }

  #deliver(d: ChannelDelivery) {
    if ('end' in d && d.end) {
      if (d.index === this.#next) this.#close();
      else this.#end = d.index;
      return;
    }
    const { index, message } = d as { index: number; message: T };
    if (index !== this.#next) {
      this.#held.set(index, message);
      return;
    }
    this.#handler(message);
    this.#next += 1;
    while (this.#held.has(this.#next)) {
      const m = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#handler(m);
      this.#next += 1;
    }
    if (this.#end !== undefined && this.#next === this.#end) this.#close();
  }

  #close() {
    removeCallback(this.id);
  }

  toJSON(): string {
    return `${this.#marker}:${this.id}`;
  }
}

// ---- shell commands ----------------------------------------------------------------------------

export interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Handle of an offered update; the page itself uses only downloadAndInstall. */
export class Update {
  readonly available = true;
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: unknown;
  #bytesRid: number | undefined;

  constructor(r: UpdateRecord) {
    this.rid = r.rid;
    this.currentVersion = r.currentVersion;
    this.version = r.version;
    this.date = r.date ?? undefined;
    this.body = r.body ?? undefined;
    this.rawJson = r.rawJson;
  }

  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void, options?: Record<string, unknown>) {
    const channel = new CallbackChannel<DownloadEvent>(onEvent);
    await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid, ...options });
  }

  async download(onEvent?: (e: DownloadEvent) => void, options?: Record<string, unknown>) {
    const channel = new CallbackChannel<DownloadEvent>(onEvent);
    this.#bytesRid = await invoke<number>('plugin:updater|download', { onEvent: channel, rid: this.rid, ...options });
  }

  async install() {
    if (this.#bytesRid === undefined) throw new Error('Update.install called before Update.download');
    await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.#bytesRid });
    this.#bytesRid = undefined;
  }

  async close() {
    if (this.#bytesRid !== undefined) {
      await invoke('plugin:resources|close', { rid: this.#bytesRid });
      this.#bytesRid = undefined;
    }
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export async function check(): Promise<Update | null> {
  const r = await invoke<UpdateRecord | null>('plugin:updater|check', {});
  return r ? new Update(r) : null;
}

export function relaunch(): Promise<void> {
  return invoke<void>('plugin:process|restart');
}
