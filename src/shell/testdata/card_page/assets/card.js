// The page's window card in small: a rounded card in a transparent margin of 8 px, with the window
// sized to it as the page sizes it. Reports once the window has that size and has drawn it.
const vx = window.__VX__;
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
async function run() {
  const sized = new Promise((r) => addEventListener('resize', function on() {
    if (innerWidth === 360 && innerHeight === 228) { removeEventListener('resize', on); r(); }
  }));
  await vx.invoke('resize', { width: 360, height: 228 });
  if (innerWidth !== 360 || innerHeight !== 228) await sized;
  await frame();
  await frame();
  await vx.invoke('drawn', {});
}
run();
