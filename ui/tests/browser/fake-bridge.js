// A stand-in for the shell's injected bridge (window.__VX__), run in the page before its script. The scenario
// in window.__VX_SCENARIO__ maps a command to {answer}, {error} or {hold: true}; resize_window
// resizes the browser viewport through the function the test exposes, as the real window would.
(() => {
  const scenario = window.__VX_SCENARIO__ || {};
  const defaults = {
    'plugin:app|version': { answer: '0.1.1-beta.8' },
    'plugin:updater|check': { answer: null },
    auth_status: { answer: { id: 'user-1', email: 'ada@example.com', name: 'Ada Quill' } },
    recording_state: { answer: 'idle' },
    recording_notice: { answer: null },
    list_sessions: { answer: [] },
    permission_status: { answer: { screen_recording: true, accessibility: true, microphone: true } },
    get_theme: { answer: null },
    set_theme: { answer: null },
    start_recording: { answer: '3f0b7a8e-1c2d-4e5f-8a9b-0c1d2e3f4a5b' },
    stop_recording: { answer: null },
    login: { answer: { id: 'user-1', email: 'ada@example.com', name: 'Ada Quill' } },
    logout: { answer: null },
    open_url: { answer: null },
    retry_failed_uploads: { answer: 0 },
    request_permission: { answer: null },
    open_permission_settings: { answer: null },
  };
  const callbacks = new Map();
  const held = [];
  let recording = false;
  let next = 1;
  window.__vxCalls = [];

  const deliver = (id, payload) => {
    const c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    c.fn(payload);
  };

  /** Settles the oldest held call of cmd. */
  window.__vxRelease = (cmd, answer, error) => {
    const i = held.findIndex((h) => h.cmd === cmd);
    if (i < 0) return false;
    const [h] = held.splice(i, 1);
    if (error !== undefined) deliver(h.error, error);
    else deliver(h.callback, answer ?? null);
    return true;
  };

  // As the program's, auth_status answers what the last sign-in or sign-out left, once there was
  // one, until the test sets it again.
  let session;
  window.__vxSet = (cmd, rule) => {
    scenario[cmd] = rule;
    if (cmd === 'auth_status') session = undefined;
  };

  const addCallback = (fn, once = false) => {
    const id = next++;
    callbacks.set(id, { fn, once });
    return id;
  };
  const removeCallback = (id) => {
    callbacks.delete(id);
  };

  // The same surface as the shell's injected window.__VX__.
  window.__VX__ = {
    CHANNEL_MARKER: '__CHANNEL__',
    addCallback,
    removeCallback,
    // The answer as the JSON text it travels as from the program.
    invokeText(cmd, args = {}) {
      return window.__VX__.invoke(cmd, args).then((answer) => JSON.stringify(answer));
    },
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        let err = 0;
        const ok = addCallback((v) => {
          removeCallback(err);
          resolve(v);
        }, true);
        err = addCallback((e) => {
          removeCallback(ok);
          reject(e);
        }, true);
        const payload = JSON.parse(JSON.stringify(args ?? {}));
        window.__vxCalls.push({ cmd, args: payload });
        if (cmd === 'resize_window') {
          Promise.resolve(window.__vxResize ? window.__vxResize(payload.width, payload.height) : null).then(
            () => deliver(ok, null),
            (e) => deliver(err, String(e)),
          );
          return;
        }
        // Unless the scenario says otherwise, recording_state follows the start and the stop, as the
        // program's does.
        const follows = cmd === 'recording_state' && !scenario[cmd];
        let rule = follows ? { answer: recording ? 'recording' : 'idle' } : scenario[cmd] || defaults[cmd];
        if (cmd === 'auth_status' && session !== undefined) rule = { answer: session };
        setTimeout(() => {
          if (!rule) deliver(err, `Command ${cmd} not found`);
          else if (rule.hold) held.push({ cmd, callback: ok, error: err });
          else if ('error' in rule) deliver(err, rule.error);
          else {
            if (cmd === 'start_recording') recording = true;
            if (cmd === 'stop_recording') recording = false;
            if (cmd === 'login') session = rule.answer;
            if (cmd === 'logout') session = null;
            deliver(ok, rule.answer);
          }
        }, 0);
      });
    },
  };
})();
