// Stand-in page used when no page build is present: a green card with a drag bar, a close
// button and the shell's version, enough to see that the window, the page server and the bridge work.
const bridge = window.__VX__;
const root = document.getElementById('root');
root.innerHTML =
  '<div id="card"><div id="bar" data-vx-drag-region></div>' +
  '<button id="close" title="Close">x</button><div id="version">…</div></div>';
document.getElementById('close').addEventListener('click', () => bridge.invoke('close_window', {}));
bridge.invoke('plugin:app|version', {}).then(
  (v) => { document.getElementById('version').textContent = 'v' + v; document.title = 'Zelvane ready'; },
  (e) => { document.getElementById('version').textContent = String(e); });
// A path that names no file: answered with the document (logged at debug level).
fetch('/settings').catch(() => {});
