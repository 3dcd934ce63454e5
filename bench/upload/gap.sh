#!/usr/bin/env bash
# Where the time between two parts goes: one file (256 MiB by default) through the upload worker to
# a local RGW under `perf trace`, then, for every part after the first, the gap from the end of the
# system call that received the previous part's answer to the start of the next part's request,
# split into the part read (the read calls on the file), the store's work (from its first to its
# last system call on the database and its journal: the part's commit, then the check that the
# job is still queued) and the rest (the worker's and libcurl's own code between them). Prints the
# median and 90th percentile of each, in milliseconds. Needs perf and a network namespace:
#   unshare -n bash -c 'ip link set lo up; bench/upload/gap.sh [SIZE_MIB]'
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "${VX_IN_UPLOAD_PEERS:-}" != "1" ]; then
  cmake --build "${VX_BUILD_DIR:-$top/build}" --target vx_upload_worker_probe >/dev/null
  export VX_IN_UPLOAD_PEERS=1 RGW_MEMSTORE_BYTES=$((6 << 30))
  exec "$top/scripts/lib/upload-peers" "$0" "$@"
fi
size_mib="${1:-256}"
probe="${VX_BUILD_DIR:-$top/build}/tests/upload/vx_upload_worker_probe"
work="$(mktemp -d /tmp/vx-upload-gap.XXXXXX)"
probe_pid=""
trap '[ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null; exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
part=8388608
bytes=$((size_mib * 1048576))
head -c "$bytes" /dev/urandom >"$work/file.bin"
cat "$work/file.bin" >/dev/null
sync -f "$work/file.bin"

db="$work/vistrel.db"
sq() { sqlite3 -cmd ".timeout 5000" "$db" "$@"; }
mkfifo "$work/probe.in"
perf trace -o "$work/trace.txt" -- "$probe" "$db" "$VX_TEST_BACKEND_URL" "$VX_TEST_BACKEND_TOKEN" \
  <"$work/probe.in" >"$work/probe.log" 2>&1 &
probe_pid=$!
exec 3>"$work/probe.in"
for _ in $(seq 400); do sq "SELECT 1 FROM upload_jobs LIMIT 1" >/dev/null 2>&1 && break; sleep 0.025; done
sq "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status,
  attempts, next_attempt_ms, created_at_ms, updated_at_ms) VALUES ('gap', 'video.mp4', 'bench/gap.bin',
  '$work/file.bin', $bytes, $part, 'pending', 0, 0, 0, 0)"
until grep -q "upload complete" "$work/probe.log"; do
  ! grep -q "upload deferred" "$work/probe.log" || { cat "$work/probe.log"; exit 1; }
  sleep 0.05
done
exec 3>&-
wait "$probe_pid" || true; probe_pid=""

# The worker's thread only (its name as perf trace shows it, cut to 14 bytes). A system call's line: "TIME ( DUR ms):
# COMM/TID NAME(fd: N, ...) = RESULT". The socket is the one the PUTs go out on (a sendto of a
# part-sized run of calls); the file is the one read in parts.
awk -v part="$part" '
  function fd_of(line,   m) { if (match(line, /\(fd: [0-9]+/)) return substr(line, RSTART + 5, RLENGTH - 5) + 0; return -1 }
  function sorted_stats(arr, n, label,   i, j, t, med, p90) {
    for (i = 2; i <= n; i++) { t = arr[i]; for (j = i - 1; j >= 1 && arr[j] > t; j--) arr[j + 1] = arr[j]; arr[j + 1] = t }
    med = (n % 2) ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2
    p90 = arr[int(0.9 * n + 0.999)]
    printf "  %-44s median %7.3f  p90 %7.3f\n", label, med, p90
  }
  /vx-upload-work/ {
    if (!match($0, /^ *[0-9.]+ \( *[0-9.]+ ms\)/)) next
    head = substr($0, RSTART, RLENGTH); gsub(/[()]/, " ", head); split(head, h, " ")
    start = h[1]; dur = h[2]; end = start + dur
    name = $0; sub(/^[^:]*: [^ ]+ /, "", name); sub(/\(.*/, "", name)
    fd = fd_of($0)
    if (name == "read" && $0 ~ ("count: " part)) file_fd = fd
    if (name == "sendto" && sock_fd == "" && match($0, /len: [0-9]+/) && substr($0, RSTART + 5, RLENGTH - 5) + 0 >= 65536) sock_fd = fd
    if (sock_fd == "") next
    on_sock = (fd == sock_fd)
    if (on_sock && (name == "recvfrom" || name == "read") && $0 !~ /= -1/) { last_answer = end; in_gap = 1; read_ms = 0; db_first = 0; db_last = 0; saw_file = 0; next }
    if (!in_gap) next
    if (on_sock && name == "sendto") {
      if (saw_file) {
        n++; gap[n] = start - last_answer; rd[n] = read_ms; st[n] = db_last - db_first
        other[n] = gap[n] - rd[n] - st[n]
      }
      in_gap = 0; next
    }
    if (fd == file_fd && name == "read") { read_ms += dur; saw_file = 1; next }
    if (fd >= 0 && !on_sock && fd != file_fd && name != "poll" && name != "ppoll") { if (!db_first) db_first = start; db_last = end }
  }
  END {
    if (n == 0) { print "no part gaps found in the trace"; exit 1 }
    printf "%d gaps between parts (ms):\n", n
    sorted_stats(gap, n, "answer to next request")
    sorted_stats(rd, n, "part read")
    sorted_stats(st, n, "store (commit + still-queued check)")
    sorted_stats(other, n, "rest")
  }' "$work/trace.txt"
