#!/usr/bin/env bash
# The real program, signed in, over data folders holding many sessions, measured from outside; run
# by hand, as root (perf's probes), on the test desktop:
#   scripts/lib/desktop-session bench/window/real_window_bench.sh [BUILD] [SESSIONS...]
# BUILD is the build folder (default build; it needs vistrel, vx_session_list_bench and
# vx_window_probe); SESSIONS the store sizes (default 10 10000 50000), half of the sessions failed
# with seven failed jobs each (vx_session_list_bench --make-only). The sign-in is a token set in
# the desktop's keyring beside its profile in the store; the backend and the issuer are a closed
# port on 127.0.0.1, and nothing is due to either while it runs. For each size it prints:
# - start: process start to the recorder's name field and to the first row of the list in the
#   page's accessibility tree (vx_window_probe shown);
# - CPU per 3 s poll, program and web process together and each (/proc/PID/stat over 30 s, idle
#   on the list; the figure above idle is this one less the smallest size's);
# - the web process's PSS (/proc/PID/smaps_rollup);
# - the UI thread's longest pass over 60 s idle on the list: every GLib dispatch on the program's
#   main thread (the GTK loop's), timed by perf's uprobes on g_main_context_dispatch's entry and
#   return (outermost only); the count over 50 ms and the five longest. What the loop does between
#   dispatches (its prepare, check and poll steps) is not in it, nor anything the probes themselves
#   add (a few µs a dispatch);
# - key to text in the name field: 15 letters through XTest, each until the field's text has grown
#   over the accessibility tree (vx_window_probe keys), median and slowest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
build="$top/build"
if [ $# -gt 0 ] && [ -d "$1" ]; then build="$(cd "$1" && pwd)"; shift; fi
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 10000 50000)
program="$build/src/app/vistrel"
probe="$build/bench/window/vx_window_probe"
seeder="$build/bench/sessions/vx_session_list_bench"
for f in "$program" "$probe" "$seeder"; do [ -x "$f" ] || { echo "missing $f: build it first" >&2; exit 1; }; done
[ "$(id -u)" = 0 ] || { echo "perf's uprobes need root" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "run it under scripts/lib/desktop-session" >&2; exit 1; }

work="$(mktemp -d /tmp/vx-window-bench.XXXXXX)"
glib="$(ldconfig -p | awk '/libglib-2.0.so.0 / && !found {found = $NF} END {print found}')"
glib="$(readlink -f "$glib")"
program_pid=""
cleanup() {
  [ -z "$program_pid" ] || { kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null || true; }
  perf probe -q -d 'probe_libglib:vxbench*' 2>/dev/null || true
  if [ -n "${VX_BENCH_KEEP:-}" ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing
perf probe -q -d 'probe_libglib:vxbench*' 2>/dev/null || true
perf probe -q -x "$glib" -a vxbench_in=g_main_context_dispatch -a 'vxbench_out=g_main_context_dispatch%return'

ticks() { local t=0; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
web_process() {  # the program's web process (comm is cut to 15 bytes)
  for p in $(pgrep -P "$1"); do [ "$(cat "/proc/$p/comm")" = WebKitWebProces ] && { echo "$p"; return; }; done
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
"$seeder" --make-only --dir="$work" --sessions="$(IFS=,; echo "${sizes[*]}")" >/dev/null
results=()
idle_cpu=""
for n in "${sizes[@]}"; do
  home="$work/data-$n"
  mkdir -p "$home/com.zelvane.vistrel"
  cp "$work/vx-session-list-$n.db" "$home/com.zelvane.vistrel/vistrel.db"
  sqlite3 "$home/com.zelvane.vistrel/vistrel.db" \
    "INSERT INTO user_profile (id, email, name) VALUES ('u-bench', 'bench@example.com', 'Bench');"
  printf '{"access_token":"bench","refresh_token":"bench-refresh","expires_in":86400,"obtained_at_unix":%s,"sub":"u-bench"}' \
    "$(date +%s)" | secret-tool store --label=Vistrel service com.zelvane.vistrel account zelvane-session

  started=$(date +%s%3N)
  XDG_DATA_HOME="$home" VX_BACKEND_URL=http://127.0.0.1:9 VX_ZELVANE_ISSUER=http://127.0.0.1:9 NO_COLOR=1 \
    "$program" >"$work/program-$n.log" 2>&1 &
  program_pid=$!
  field_at=-1 row_at=-1
  read -r _ field_at _ row_at < <("$probe" shown "$program_pid" "Reconcile the invoices" 300 || true) || true
  field_ms=$((field_at - started)) row_ms=$((row_at - started))
  [ "$field_at" -gt 0 ] || field_ms="-"
  [ "$row_at" -gt 0 ] || row_ms="-"
  # Past the first polls and the start-up's own work.
  sleep 10
  web="$(web_process "$program_pid")"
  [ -n "$web" ] || { echo "no web process for $n sessions" >&2; cat "$work/program-$n.log" >&2; exit 1; }

  before=$(ticks "$program_pid") before_web=$(ticks "$web")
  sleep "${VX_BENCH_CPU_S:-30}"
  after=$(ticks "$program_pid") after_web=$(ticks "$web")
  per_poll() { echo $(( ($1) * 1000 / $(getconf CLK_TCK) / (${VX_BENCH_CPU_S:-30} / 3) )); }
  program_ms=$(per_poll "after - before") web_ms=$(per_poll "after_web - before_web")
  cpu_ms=$((program_ms + web_ms))
  [ -n "$idle_cpu" ] || idle_cpu=$cpu_ms
  pss_mib=$(awk '/^Pss:/ {printf "%.0f", $2 / 1024}' "/proc/$web/smaps_rollup")

  perf record -q -o "$work/perf-$n.data" -e probe_libglib:vxbench_in -e probe_libglib:vxbench_out__return \
    -t "$program_pid" -- sleep "${VX_BENCH_IDLE_S:-60}" 2>/dev/null
  passes="$(perf script -i "$work/perf-$n.data" -F time,event 2>/dev/null | awk '
    { t = $1; sub(":", "", t); t *= 1000; e = $2 }
    e ~ /vxbench_in/ { if (depth++ == 0) start = t }
    e ~ /vxbench_out/ && depth > 0 { if (--depth == 0) { d = t - start; print d } }' | sort -rn)"
  count=$(printf '%s\n' "$passes" | grep -c . || true)
  longest=$(printf '%s\n' "$passes" | head -n1)
  over=$(printf '%s\n' "$passes" | awk '$1 > 50' | wc -l)
  top5=$(printf '%s\n' "$passes" | head -n5 | awk '{printf "%s%.1f", (NR > 1 ? "," : ""), $1}')

  win="$(xdotool search --onlyvisible --pid "$program_pid" | head -n1)"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowraise "$win"
  key_med=- key_max=-
  read -r _ key_med _ key_max < <("$probe" keys "$program_pid" 15 || true) || true

  results+=("$(printf '%-8s %9s %9s %15s %11s %8s %11.1f %6s %-28s %15s' "$n" "$field_ms" "$row_ms" "$cpu_ms ($program_ms+$web_ms)" \
    "$((cpu_ms - idle_cpu))" "$pss_mib" "$longest" "$over" "$count:$top5" "$key_med/$key_max")")
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  secret-tool clear service com.zelvane.vistrel account zelvane-session || true
  echo "done: $n sessions; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %9s %9s %15s %11s %8s %11s %6s %-28s %15s\n' sessions "field ms" "row ms" "CPU ms/3s (p+w)" "above idle" \
  "PSS MiB" "longest ms" ">50ms" "dispatches:5 longest (ms)" "key med/max ms"
printf '%s\n' "${results[@]}"
