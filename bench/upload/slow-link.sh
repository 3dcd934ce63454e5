#!/usr/bin/env bash
# One file through the upload worker over a slow link to a local RGW: the traffic to the gateway's
# port is shaped with tc (an HTB class at RATE_KBPS, 1000 bytes per second each; the answers and
# the backend API are not shaped), so the last megabytes of every part sit in the socket's buffers
# long after they were handed to it. Reports whether the job was done on its first attempt and
# whether the stored object is byte-identical to the file. Needs a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up; bench/upload/slow-link.sh [RATE_KBPS] [SIZE_MIB]'
# (10 KB/s and 8 MiB by default: about 14 minutes).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "${VX_IN_UPLOAD_PEERS:-}" != "1" ]; then
  cmake --build "${VX_BUILD_DIR:-$top/build}" --target vx_upload_worker_probe >/dev/null
  export VX_IN_UPLOAD_PEERS=1
  exec "$top/scripts/lib/upload-peers" "$0" "$@"
fi
rate_kbps="${1:-10}"
size_mib="${2:-8}"
probe="${VX_BUILD_DIR:-$top/build}/tests/upload/vx_upload_worker_probe"
work="$(mktemp -d /tmp/vx-slow-link.XXXXXX)"
probe_pid=""
trap '[ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null; exec 3>&- 2>/dev/null; tc qdisc del dev lo root 2>/dev/null; rm -rf "$work"' EXIT
bytes=$((size_mib * 1048576))
head -c "$bytes" /dev/urandom >"$work/file.bin"

rgw_port="${RGW_ENDPOINT##*:}"
tc qdisc add dev lo root handle 1: htb default 2 r2q 1000
tc class add dev lo parent 1: classid 1:1 htb rate "$((rate_kbps * 8))kbit" ceil "$((rate_kbps * 8))kbit" burst 4k cburst 4k
tc class add dev lo parent 1: classid 1:2 htb rate 40gbit
tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip dport "$rgw_port" 0xffff flowid 1:1

db="$work/vistrel.db"
sq() { sqlite3 -cmd ".timeout 5000" "$db" "$@"; }
mkfifo "$work/probe.in"
VX_LOG="debug" "$probe" "$db" "$VX_TEST_BACKEND_URL" "$VX_TEST_BACKEND_TOKEN" <"$work/probe.in" >"$work/probe.log" 2>&1 &
probe_pid=$!
exec 3>"$work/probe.in"
for _ in $(seq 400); do sq "SELECT 1 FROM upload_jobs LIMIT 1" >/dev/null 2>&1 && break; sleep 0.025; done
sq "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status,
  attempts, next_attempt_ms, created_at_ms, updated_at_ms) VALUES ('slow', 'video.mp4', 'bench/slow.bin',
  '$work/file.bin', $bytes, 8388608, 'pending', 0, 0, 0, 0)"
start=$SECONDS
echo "$size_mib MiB at $rate_kbps KB/s to RGW port $rgw_port; started $(date -u +%T)"
until grep -q "upload complete\|upload deferred\|upload failed" "$work/probe.log"; do
  sleep 5
  sent=$(tc -s class show dev lo classid 1:1 | awk '/Sent/ { print $2; exit }')
  printf '\r%5d s: %s bytes through the shaped class' "$((SECONDS - start))" "$sent"
done
echo
took=$((SECONDS - start))
grep "upload deferred\|upload failed\|upload complete" "$work/probe.log" | sed 's/^/  /'
attempts=$(sq "SELECT attempts || ' ' || status FROM upload_jobs WHERE key = 'bench/slow.bin'")
exec 3>&-
wait "$probe_pid" || true; probe_pid=""
sha_local=$(sha256sum "$work/file.bin" | cut -d' ' -f1)
sha_remote=$(curl -sS -X POST "$VX_TEST_BACKEND_URL/_test/object?key=bench/slow.bin" | node -e \
  'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{try{console.log(JSON.parse(s).sha256)}catch(e){console.log("none")}})')
echo "took $took s; job: attempts and status: $attempts"
echo "local sha256  $sha_local"
echo "stored sha256 $sha_remote"
[ "$sha_local" = "$sha_remote" ] && [ "$attempts" = "0 done" ] && echo "done on its first attempt, byte-identical"
