// Runs the bridge cases in the real web view and reports them to the native side.
const vx = window.__VX__;
const results = {};
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));

function channel() {
  const got = [];
  let next = 0, end = null;
  const held = new Map();
  let finish;
  const done = new Promise((r) => { finish = r; });
  const id = vx.addCallback((m) => {
    if (m.end) { end = m.index; } else if (m.index === next) {
      got.push(m.message); next++;
      while (held.has(next)) { got.push(held.get(next)); held.delete(next); next++; }
    } else { held.set(m.index, m.message); }
    if (end !== null && next === end) { vx.removeCallback(id); finish(got); }
  });
  return { ref: vx.CHANNEL_MARKER + ':' + id, done };
}

// Raw posts to the message handler as a hostile script in the page would make them. Each case
// registers its own two callbacks; the echo after it shows the program is still there and, since
// the native side handles messages in order, that the case was answered or dropped by then.
async function hostile() {
  const key = await vx.invoke('bridge_key');
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const other = 'f'.repeat(32);
  let legit = '{"v":0}';
  for (let i = 0; i < 200; i++) legit = '[' + legit + ']';
  const cases = {
    keyless: (a, b) => `{"cmd":"echo","junk":${deep(100000)},"callback":${a},"error":${b}}`,
    otherKeyDeep: (a, b) => `{"key":"${other}","cmd":"echo","args":{"j":${deep(100000)}},"callback":${a},"error":${b}}`,
    keyedDeep: (a, b) => `{"key":"${key}","cmd":"echo","args":{"j":${deep(100000)}},"callback":${a},"error":${b}}`,
    keyedPastLimit: (a, b) => `{"key":"${key}","cmd":"echo","args":{"j":${deep(300)}},"callback":${a},"error":${b}}`,
    keyedTwice: (a, b) => `{"key":"${key}","cmd":"echo","args":{},"callback":${a},"error":${b},"key":"${other}"}`,
    keyNotFirst: (a, b) => `{"cmd":"echo","key":"${key}","args":{},"callback":${a},"error":${b}}`,
    keyedLegit: (a, b) => `{"key":"${key}","cmd":"echo","args":{"j":${legit}},"callback":${a},"error":${b}}`,
  };
  const out = {};
  for (const [name, make] of Object.entries(cases)) {
    let answer = null;
    const a = vx.addCallback((v) => { answer = { ok: true, v }; }, true);
    const b = vx.addCallback((e) => { answer = { ok: false, v: e }; }, true);
    const text = make(a, b);
    const started = performance.now();
    window.webkit.messageHandlers.vx.postMessage(text);
    await vx.invoke('echo', {});
    out[name] = { bytes: text.length, ms: performance.now() - started, answer };
  }
  out.keyedLegit.same = JSON.stringify(out.keyedLegit.answer?.v?.j) === legit;
  delete out.keyedLegit.answer;
  await vx.invoke('report', { results: out });
}

async function run() {
  if (new URLSearchParams(location.search).get('hostile')) { await hostile(); return; }
  const role = new URLSearchParams(location.search).get('storage');
  if (role === 'write') { localStorage.setItem('vx.test', 'kept'); await vx.invoke('report', { results: { wrote: true } }); return; }
  if (role === 'read') { await vx.invoke('report', { results: { read: localStorage.getItem('vx.test') } }); return; }

  results.size = [window.innerWidth, window.innerHeight];
  results.version = await settle(vx.invoke('plugin:app|version'));
  results.refused = await settle(vx.invoke('plugin:window|set_size', { width: 1, height: 1 }));
  results.echo = await settle(vx.invoke('echo', { a: 1, s: 'x\u2028y' }));
  results.textRaw = await settle(vx.invokeText('text'));
  results.textParsed = await settle(vx.invoke('text'));
  results.fail = await settle(vx.invoke('fail'));
  results.unknown = await settle(vx.invoke('Echo'));
  results.invalid = await settle(vx.invoke('need_url', {}));

  // A call with another key: never answered, not even with an error.
  let wrongKeyAnswered = false;
  const a = vx.addCallback(() => { wrongKeyAnswered = true; }, true);
  const b = vx.addCallback(() => { wrongKeyAnswered = true; }, true);
  window.webkit.messageHandlers.vx.postMessage(JSON.stringify({ key: 'f'.repeat(32), cmd: 'echo', args: {}, callback: a, error: b }));
  await vx.invoke('echo', {});
  results.wrongKeyAnswered = wrongKeyAnswered;

  const ch = channel();
  results.channelCall = await settle(vx.invoke('channel', { onEvent: ch.ref, count: 50 }));
  results.channel = await ch.done;

  results.inlineRan = window.inlineRan === true;
  try { eval('1'); results.evalRan = true; } catch (e) { results.evalRan = false; }
  const doc = await fetch('/settings');
  results.docCsp = doc.headers.get('content-security-policy');
  results.docType = doc.headers.get('content-type');
  const js = await fetch('/assets/test.js');
  results.jsCsp = js.headers.get('content-security-policy');
  results.jsType = js.headers.get('content-type');

  // Resizing: the page sees the new size once the window has it.
  const resized = new Promise((r) => addEventListener('resize', function on() {
    if (innerWidth === 360 && innerHeight === 500) { removeEventListener('resize', on); r(); }
  }));
  results.resize = await settle(vx.invoke('resize', { width: 360, height: 500 }));
  await resized;
  results.resizedTo = [innerWidth, innerHeight];

  // Try to leave the page: the shell must refuse, and this page must stay to say so.
  location.href = 'vistrel://elsewhere/page';
  await new Promise((r) => setTimeout(r, 300));
  await vx.invoke('report', { results });
  // The native side now loads a file as a drop would; the page must still be here afterwards.
  setTimeout(() => vx.invoke('still_here', {}), 300);
}
run();
