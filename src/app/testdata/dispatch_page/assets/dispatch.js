// Calls the program's commands through the real bridge and hands the answers to the test.
const vx = window.__VX__;
const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
const calls = [
  ['resize_window', { width: '480', height: 600 }],
  ['resize_window', { height: 'x' }],
  ['open_url', {}],
  ['open_url', { url: 'file:///etc/passwd' }],
  ['retry_failed_uploads', { sessionId: null }],
  ['permission_status', {}],
  ['app_info', {}],
  ['open_permission_settings', { kind: 'Screen' }],
  ['list-sessions', {}],
  ['plugin:window|close', {}],
  ['plugin:app|version', {}],
  ['resize_window', { width: 420.5, height: 500 }],
];
(async () => {
  const answers = [];
  const resized = new Promise((r) => addEventListener('resize', function on() {
    if (innerHeight === 500) { removeEventListener('resize', on); r(); }
  }));
  for (const [cmd, args] of calls) answers.push(await settle(vx.invoke(cmd, args)));
  await resized;
  answers.push([innerWidth, innerHeight]);
  await vx.invoke('test_report', { answers });
  await vx.invoke('close_window', {});
})();
