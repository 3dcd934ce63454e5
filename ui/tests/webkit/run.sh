#!/usr/bin/env bash
# The built page in a real WebKitGTK web view under the test desktop session: the Name field takes
# typing from the keyboard, a double click selects no text, what navigator.onLine reads here, and
# a long session list keeps only the rows in view in the document.
# Run inside scripts/lib/desktop-session. Screenshot: ui/test-results/webkit-recorder.png.
set -euo pipefail
ui="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/vx-webkit.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$ui/test-results"

gcc -O1 -Wall -Wextra -Werror -o "$work/page_probe" "$ui/tests/webkit/page_probe.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

node "$ui/tests/serve-dist.mjs" "$ui/dist" >"$work/origin" &
pids+=($!)
end=$((SECONDS + 60))
until [ -s "$work/origin" ] || [ "$SECONDS" -ge "$end" ]; do sleep 0.025; done
origin="$(cat "$work/origin")"

echo 'window.__VX_SCENARIO__ = {};' >"$work/scenario.js"
coproc PROBE { exec "$work/page_probe" "$origin/" "$work/scenario.js" "$ui/tests/browser/fake-bridge.js" 2>"$work/probe.log"; }
pids+=("$PROBE_PID")

ask() {  # ask JS -> prints the answer line
  echo "$1" >&"${PROBE[1]}"
  local line
  IFS= read -r -t 60 line <&"${PROBE[0]}" || { echo "no answer to: $1" >&2; cat "$work/probe.log" >&2; exit 1; }
  printf '%s\n' "$line"
}
until_true() {  # until_true JS: asks until the page answers true, for at most 60 s
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do [ "$(ask "$1")" = "true" ] && return 0; sleep 0.05; done
  echo "never true: $1" >&2
  exit 1
}
fail() { echo "FAIL: $*"; exit 1; }

IFS= read -r -t 60 line <&"${PROBE[0]}" && [ "$line" = "READY" ] || fail "page did not load"
until_true '!!document.querySelector("[data-testid=window-card]")'
online="$(ask 'String(navigator.onLine)')"
echo "navigator.onLine in WebKitGTK here: $online"

if [ "$online" != "true" ]; then
  # The page shows the offline view exactly as it should; typing is then checked on no input.
  until_true '!!document.querySelector("[data-testid=offline]")'
  fail "WebKitGTK reports offline on this machine; the Name field could not be reached"
fi

until_true '!!document.querySelector("input")'
win="$(xdotool search --sync --name '^vx-page-probe$' | head -n1)"
read -r x y < <(ask '(() => { const r = document.querySelector("input").getBoundingClientRect(); return Math.round(r.x + r.width / 2) + " " + Math.round(r.y + r.height / 2); })()')
# Real input events (XTEST): events sent to a window directly are ignored by GTK.
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool mousemove --window "$win" "$x" "$y"
xdotool click 1
until_true 'document.activeElement === document.querySelector("input")'
xdotool key ctrl+a BackSpace
xdotool type --delay 20 'Typed in WebKit'
until_true 'document.querySelector("input").value === "Typed in WebKit"'
[ "$(ask 'document.activeElement === document.querySelector("input")')" = "true" ] || fail "input lost focus"

read -r x y < <(ask '(() => { const e = [...document.querySelectorAll("span")].find((s) => s.textContent === "Recorded sessions"); const r = e.getBoundingClientRect(); return Math.round(r.x + 10) + " " + Math.round(r.y + r.height / 2); })()')
xdotool mousemove --window "$win" "$x" "$y"
# Counted so the check below reads the selection after the page has had the double click.
ask 'window.__vxDoubleClicks = 0; addEventListener("dblclick", () => window.__vxDoubleClicks++); true' >/dev/null
xdotool click --repeat 2 --delay 60 1
until_true 'window.__vxDoubleClicks === 1'
selected="$(ask 'JSON.stringify(String(window.getSelection()))')"
[ "$selected" = '""' ] || fail "a double click selected $selected"
import -window "$win" "$ui/test-results/webkit-recorder.png"
# The same double click with selection allowed does select the word: the check above can fail.
ask 'document.body.style.setProperty("-webkit-user-select", "text"); document.body.style.userSelect = "text"; true' >/dev/null
xdotool click --repeat 2 --delay 60 1
end=$((SECONDS + 60))
until [ -n "$(ask 'String(window.getSelection()).trim()')" ] || [ "$SECONDS" -ge "$end" ]; do sleep 0.05; done
selected="$(ask 'String(window.getSelection()).trim()')"
[ -n "$selected" ] || fail "control: a double click with selection allowed selected nothing"
ask 'window.getSelection().removeAllRanges(); document.body.style.removeProperty("-webkit-user-select"); document.body.style.userSelect = ""; true' >/dev/null

fonts="$(ask 'document.fonts.check("14px \"Geist Variable\"") && document.fonts.check("11px \"Geist Mono Variable\"")')"
[ "$fonts" = "true" ] || fail "Geist faces not available in WebKitGTK"

# A long list: only the rows in view are in the document, scrolling reaches the last row, and Tab
# from Record lands on the first Retry, far down the list, through real key presses.
ask 'window.__vxSet("list_sessions", { answer: Array.from({ length: 10000 }, (_, i) => ({ id: `s${i}`, task: `Task ${i}`, state: "Submitted", duration_ms: 1000 * i, uploaded: i !== 4000 && i !== 9999, upload_failed: i === 4000 || i === 9999 })) }); true' >/dev/null
until_true 'document.querySelector("[data-testid=session-count]")?.textContent === "10000"'
rows="$(ask 'document.querySelectorAll("[data-testid=session-row]").length')"
[ "$rows" -le 40 ] || fail "$rows rows in the document for a list of 10000"
ask '[...document.querySelectorAll("button")].find((b) => b.textContent === "Record").focus(); true' >/dev/null
xdotool key Tab
until_true 'document.activeElement?.closest("[data-testid=session-row]")?.querySelector("span")?.textContent === "Task 4000"'
ask '(() => { const b = document.querySelector("[data-testid=card-body]"); b.scrollTop = b.scrollHeight; return true; })()' >/dev/null
until_true '[...document.querySelectorAll("[data-testid=session-row]")].some((r) => r.querySelector("span")?.textContent === "Task 9999")'
[ "$(ask 'document.activeElement?.closest("[data-testid=session-row]")?.querySelector("span")?.textContent')" = "Task 4000" ] || fail "the focused Retry left the document on a scroll"
rows="$(ask 'document.querySelectorAll("[data-testid=session-row]").length')"
[ "$rows" -le 41 ] || fail "$rows rows in the document at the end of the list"

echo quit >&"${PROBE[1]}"
echo "webkit page checks passed"
