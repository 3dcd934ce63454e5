import type { PageBridge } from '../../src/bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** A pending answer the test settles by hand. */
export interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export const signedInUser = { id: 'user-1', email: 'ada@example.com', name: 'Ada' };

export const defaultHandlers: Record<string, Handler> = {
  'plugin:app|version': () => '0.1.1-beta.8',
  'plugin:updater|check': () => null,
  auth_status: () => signedInUser,
  recording_state: () => 'idle',
  recording_notice: () => null,
  list_sessions: () => [],
  permission_status: () => ({ screen_recording: true, accessibility: true, microphone: true }),
  get_theme: () => null,
  set_theme: () => null,
  resize_window: () => null,
  open_url: () => null,
  request_permission: () => null,
  open_permission_settings: () => null,
  logout: () => null,
  login: () => signedInUser,
  start_recording: () => '3f0b7a8e-1c2d-4e5f-8a9b-0c1d2e3f4a5b',
  stop_recording: () => null,
  retry_failed_uploads: () => 0,
};

/**
 * Stands in for the shell's injected window.__VX__: two once callbacks per call, the arguments
 * sent as JSON, the answer or failure delivered to one of them. A handler's return value is the
 * answer; a thrown value or a rejected promise is the failure value.
 */
export class FakeBridge implements PageBridge {
  calls: Call[] = [];
  handlers: Record<string, Handler>;
  callbacks = new Map<number, { fn: (p: unknown) => void; once: boolean }>();
  CHANNEL_MARKER = '__CHANNEL__';
  #next = 1;

  constructor(handlers: Record<string, Handler> = {}) {
    // Unless a test says otherwise, recording_state follows the default start and stop, as the
    // program's does: "recording" from a start until a stop.
    let recording = false;
    this.handlers = {
      ...defaultHandlers,
      recording_state: () => (recording ? 'recording' : 'idle'),
      start_recording: (args) => {
        const id = defaultHandlers.start_recording(args);
        recording = true;
        return id;
      },
      stop_recording: () => {
        recording = false;
        return null;
      },
      ...handlers,
    };
    // As the program's, auth_status answers what the last sign-in or sign-out left, once there
    // was one; until then, what the test gave.
    let session: unknown = undefined;
    const { auth_status, login, logout } = this.handlers;
    this.handlers.auth_status = (args) => (session !== undefined ? session : auth_status(args));
    this.handlers.login = async (args) => {
      const user = await login(args);
      session = user ?? null;
      return user;
    };
    this.handlers.logout = async (args) => {
      const answer = await logout(args);
      session = null;
      return answer;
    };
  }

  install(): this {
    window.__VX__ = this;
    return this;
  }

  addCallback(fn: (p: unknown) => void, once: boolean): number {
    const id = this.#next++;
    this.callbacks.set(id, { fn, once });
    return id;
  }

  removeCallback(id: number): void {
    this.callbacks.delete(id);
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return new Promise((resolve, reject) => {
      let err = 0;
      const ok = this.addCallback((v) => {
        this.removeCallback(err);
        resolve(v);
      }, true);
      err = this.addCallback((e) => {
        this.removeCallback(ok);
        reject(e);
      }, true);
      const payload = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      this.calls.push({ cmd, args: payload });
      const h = this.handlers[cmd];
      Promise.resolve()
        .then(() => (h ? h(payload) : Promise.reject(`Command ${cmd} not found`)))
        .then(
          (answer) => this.deliver(ok, answer ?? null),
          (failure) => this.deliver(err, failure),
        );
    });
  }

  // As the shell's: the answer as the JSON text it travelled as.
  invokeText(cmd: string, args: Record<string, unknown> = {}): Promise<string> {
    return this.invoke(cmd, args).then((answer) => JSON.stringify(answer));
  }

  deliver(id: number, payload: unknown) {
    const c = this.callbacks.get(id);
    if (!c) return;
    if (c.once) this.callbacks.delete(id);
    c.fn(payload);
  }

  /** Makes the next calls of cmd wait until the test settles them. */
  hold(cmd: string): Pending[] {
    const pending: Pending[] = [];
    this.handlers[cmd] = () =>
      new Promise((resolve, reject) => {
        pending.push({ resolve, reject });
      });
    return pending;
  }

  /** Calls of one command, in order. */
  of(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}
