// The bridge for the page bench, run in the page before its script: list_sessions answers a list
// of window.__VX_BENCH_SESSIONS__ sessions (every second one failed), delivered as the shell
// delivers it: a fresh copy of its JSON text, parsed for invoke, as it is for invokeText. The
// other commands answer what a signed-in idle program does. Each list delivery's time is kept
// in window.__vxPolls: from the delivery to the page's work on it done and laid out.
(() => {
  const n = window.__VX_BENCH_SESSIONS__ || 0;
  const list = Array.from({ length: n }, (_, i) => ({
    id: `${String(n - i).padStart(8, '0')}-0000-4000-8000-000000000000`,
    task: `Reconcile the invoices of week ${n - i}`,
    state: 'Submitted',
    duration_ms: 60000 + n - i,
    uploaded: i % 2 === 1,
    upload_failed: i % 2 === 0,
  }));
  const listText = JSON.stringify(list);
  const answers = {
    'plugin:app|version': '0.1.1-beta.8',
    'plugin:updater|check': null,
    auth_status: { id: 'user-1', email: 'ada@example.com', name: 'Ada Quill' },
    recording_state: 'idle',
    recording_notice: null,
    permission_status: { screen_recording: true, accessibility: true, microphone: true },
    get_theme: null,
    resize_window: null,
  };
  window.__vxPolls = [];
  const callbacks = new Map();
  let next = 1;
  const addCallback = (fn, once = false) => {
    const id = next++;
    callbacks.set(id, { fn, once });
    return id;
  };
  const removeCallback = (id) => callbacks.delete(id);
  // A new string of the same text each time, as a script's string literal would be.
  const freshText = (text) => (' ' + text).slice(1);
  const call = (cmd, decode) =>
    new Promise((resolve, reject) => {
      setTimeout(() => {
        if (cmd === 'list_sessions') {
          const t0 = performance.now();
          resolve(decode(freshText(listText)));
          // After the page's own tasks for this answer (React's render runs in a task posted
          // meanwhile), force what layout is due and take the time.
          setTimeout(() => {
            void document.body.offsetHeight;
            window.__vxPolls.push(performance.now() - t0);
          }, 0);
          return;
        }
        if (cmd in answers) resolve(decode(JSON.stringify(answers[cmd])));
        else reject(`Command ${cmd} not found`);
      }, 0);
    });
  // When the name field and the first row of the list first appear, in ms from the page's start.
  new MutationObserver((_, observer) => {
    if (window.__vxNameField === undefined && document.querySelector('input')) window.__vxNameField = performance.now();
    if (window.__vxFirstRow === undefined && document.querySelector('[data-testid="session-row"]'))
      window.__vxFirstRow = performance.now();
    if (window.__vxNameField !== undefined && (n === 0 || window.__vxFirstRow !== undefined)) observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
  window.__VX__ = {
    CHANNEL_MARKER: '__CHANNEL__',
    addCallback,
    removeCallback,
    invoke: (cmd) => call(cmd, JSON.parse),
    invokeText: (cmd) => call(cmd, (text) => text),
  };
})();
