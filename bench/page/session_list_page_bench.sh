#!/usr/bin/env bash
# The built page with long session lists in a real WebKitGTK web view (the program's engine), run
# by hand on a desktop:
#   scripts/lib/desktop-session bench/page/session_list_page_bench.sh [DIST] [SESSIONS...]
# DIST is a built page folder (default ui/dist); SESSIONS the list lengths (default 10 2000 10000
# 50000), half of each list failed. For each length it prints: when the name field and the first
# row appeared after the page started, the rows in the document, the median and slowest of 10
# keys typed into the name field through XTest (key press to the frame after it), the page's
# work per poll (median, slowest: the answer delivered, compared or parsed, drawn, laid out), the
# CPU the web process and the host spent per 3 s poll period over 15 s, and the web process's
# proportional memory. The bridge is a stand-in that delivers the list's JSON text as the shell
# does (bench-bridge.js); no program runs.
set -euo pipefail
# This desktop has no GPU: WebKit's accelerated compositing through the software renderer keeps
# the web process at a third to half a core with the page idle, whatever it shows, which would
# drown the figures. Set the variable to 0 to measure with it.
export WEBKIT_DISABLE_COMPOSITING_MODE="${WEBKIT_DISABLE_COMPOSITING_MODE:-1}"
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
dist="$top/ui/dist"
if [ $# -gt 0 ] && [ -d "$1" ]; then dist="$(cd "$1" && pwd)"; shift; fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 2000 10000 50000)
work="$(mktemp -d /tmp/vx-page-bench.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

gcc -O1 -Wall -Wextra -Werror -o "$work/page_probe" "$top/ui/tests/webkit/page_probe.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
node "$top/ui/tests/serve-dist.mjs" "$dist" >"$work/origin" &
pids+=($!)
end=$((SECONDS + 60))
until [ -s "$work/origin" ] || [ "$SECONDS" -ge "$end" ]; do sleep 0.025; done
origin="$(cat "$work/origin")"

ask() {
  echo "$1" >&"${PROBE[1]}"
  local line
  IFS= read -r -t 600 line <&"${PROBE[0]}" || { echo "no answer to: $1" >&2; exit 1; }
  printf '%s\n' "$line"
}
until_true() {
  local end=$((SECONDS + 600))
  while [ "$SECONDS" -lt "$end" ]; do [ "$(ask "$1")" = "true" ] && return 0; sleep 0.1; done
  echo "never true: $1" >&2
  exit 1
}
# CPU ticks (user + system) of the given processes.
ticks() { local t=0; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
descendants() { local kids; kids="$(pgrep -P "$1" || true)"; for k in $kids; do echo "$k"; descendants "$k"; done; }
stats() { node -e 'const a = JSON.parse(process.argv[1]).sort((x, y) => x - y); const m = a[Math.floor(a.length / 2)] ?? NaN; console.log(`${m.toFixed(1)} ${(a[a.length - 1] ?? NaN).toFixed(1)}`);' "$1"; }

echo "page: $dist"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %11s %11s %6s %15s %15s %16s %9s\n' sessions "field (ms)" "list (ms)" rows "key med/max" "poll med/max" "CPU/3s web+host" "web PSS"
for n in "${sizes[@]}"; do
  echo "window.__VX_BENCH_SESSIONS__ = $n;" >"$work/scenario.js"
  coproc PROBE { exec "$work/page_probe" "$origin/" "$work/scenario.js" "$here/bench-bridge.js" 2>>"$work/probe.log"; }
  probe=$PROBE_PID
  IFS= read -r -t 120 line <&"${PROBE[0]}" && [ "$line" = READY ] || { echo "page did not load" >&2; exit 1; }
  until_true "window.__vxNameField !== undefined && ($n === 0 || window.__vxFirstRow !== undefined)"
  field="$(ask 'window.__vxNameField.toFixed(0)')"
  list="$(ask 'String(window.__vxFirstRow === undefined ? "-" : window.__vxFirstRow.toFixed(0))')"
  # The first poll comes 3 s after the recorder shows; wait for it before the idle figures.
  until_true 'window.__vxPolls.length >= 2'
  rows="$(ask 'document.querySelectorAll("[data-testid=session-row]").length')"
  # comm is cut to 15 bytes.
  web="$(for p in $(descendants "$probe"); do [ "$(cat /proc/$p/comm)" = WebKitWebProces ] && echo "$p"; done | head -n1)"
  before="$(ticks "$probe" $web)"
  ask 'window.__vxPolls = []; true' >/dev/null
  sleep 15
  after="$(ticks "$probe" $web)"
  polls="$(ask 'JSON.stringify(window.__vxPolls)')"
  cpu_ms=$(( (after - before) * 1000 / $(getconf CLK_TCK) / 5 ))
  pss="$(awk '/^Pss:/ {print $2}' "/proc/$web/smaps_rollup")"

  win="$(xdotool search --sync --name '^vx-page-probe$' | head -n1)"
  read -r x y < <(ask '(() => { const r = document.querySelector("input").getBoundingClientRect(); return Math.round(r.x + r.width / 2) + " " + Math.round(r.y + r.height / 2); })()')
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool mousemove --window "$win" "$x" "$y" click 1
  until_true 'document.activeElement === document.querySelector("input")'
  ask 'window.__vxKeys = []; document.addEventListener("keydown", () => { const t0 = performance.now(); requestAnimationFrame(() => setTimeout(() => window.__vxKeys.push(performance.now() - t0), 0)); }, true); true' >/dev/null
  xdotool type --delay 120 'abcdefghij'
  until_true 'window.__vxKeys.length >= 10'
  keys="$(ask 'JSON.stringify(window.__vxKeys)')"
  echo quit >&"${PROBE[1]}"
  wait "$probe" 2>/dev/null || true
  printf '%-8s %11s %11s %6s %15s %15s %13s ms %6.0f MiB\n' "$n" "$field" "$list" "$rows" "$(stats "$keys" | tr ' ' /)" \
    "$(stats "$polls" | tr ' ' /)" "$cpu_ms" "$(echo "$pss / 1024" | bc -l)"
done
