#!/usr/bin/env bash
# Upload throughput to a local RGW: a file (1 GiB by default) through the upload worker, beside the
# same 8 MiB parts sent by one kept-alive curl to presigned URLs from the same backend, and beside
# `aws s3 cp` (Debian's awscli, sequential parts of the same size) to the same gateway.
# Each contender does the whole exchange: create, the part PUTs, the completion, timed from its
# first request to its last (the worker from the create request that follows its claim to the done
# mark it writes after the completion). The contenders take turns in a rotated order each round.
# Prints MB/s (10^6 bytes/s) for each and the worker's CPU seconds per round, then min/median/max
# of the ratios; the headline is the like-for-like curl (no 100-continue, as the worker sends).
# The bound the worker's design leaves is curl's time plus reading every part whole and one
# commit per part, both measured here too (vx_part_read: the parts read as one upload call of the
# worker reads them, with its own reader and buffer; sqlite3 committing part rows).
#   bench/upload/run.sh [SIZE_MIB] [ROUNDS]       (builds the worker probe and vx_part_read first)
# With VX_BENCH_CPU=N every contender's client process (the worker probe, curl, aws, the part reads,
# sqlite3) runs pinned to core N, which a busy loop of the script's own shares with it: the cost of
# a CPU that other work also wants. The peers run unpinned.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "${VX_IN_UPLOAD_PEERS:-}" != "1" ]; then
  cmake --build "${VX_BUILD_DIR:-$top/build}" --target vx_upload_worker_probe vx_part_read >/dev/null
  export VX_IN_UPLOAD_PEERS=1 RGW_MEMSTORE_BYTES=$((6 << 30))
  exec "$top/scripts/lib/upload-peers" "$0" "$@"
fi
size_mib="${1:-1024}"
runs="${2:-5}"
probe="${VX_BUILD_DIR:-$top/build}/tests/upload/vx_upload_worker_probe"
part_read="${VX_BUILD_DIR:-$top/build}/bench/upload/vx_part_read"
work="$(mktemp -d /tmp/vx-upload-bench.XXXXXX)"
probe_pid=""
trap '[ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null; exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
part=8388608
bytes=$((size_mib * 1048576))
parts=$(( (bytes + part - 1) / part ))

pin=()
if [ -n "${VX_BENCH_CPU:-}" ]; then
  pin=(taskset -c "$VX_BENCH_CPU")
  "${pin[@]}" bash -c 'while :; do :; done' &
  busy_pid=$!
  trap '[ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null; kill "$busy_pid" 2>/dev/null; exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
fi
head -c "$bytes" /dev/urandom >"$work/file.bin"
mkdir "$work/parts"
split -b "$part" -d -a 5 "$work/file.bin" "$work/parts/p"
cat "$work/file.bin" >/dev/null  # warm the page cache for every contender alike
# Write the prepared files out now, so the first contender's own disk syncs do not wait behind
# the writeback of a gigabyte just written.
sync -f "$work/file.bin"

now() { date +%s.%N; }
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
api() { "${pin[@]}" curl -sS -X POST -H "Authorization: Bearer $VX_TEST_BACKEND_TOKEN" -H 'Content-Type: application/json' \
          --data "$2" "$VX_TEST_BACKEND_URL$1"; }
gc() { radosgw-admin -c "$RGW_CONF" gc process --include-all >/dev/null 2>&1 || true; }
# The gateway creates its pools at the first object write and the first multipart upload; do
# both before measuring anything.
warm=$(api /v1/uploads/put '{"key":"bench/warm-up"}' | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).url))')
curl -sS -o /dev/null -H 'Expect:' --upload-file "$work/parts/p00000" "$warm"
warm=$(api /v1/uploads '{"key":"bench/warm-up-mp","parts":1}')
warm_id=$(echo "$warm" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).upload_id))')
warm_url=$(echo "$warm" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).part_urls[0]))')
curl -sS -o /dev/null -H 'Expect:' --upload-file "$work/parts/p00000" "$warm_url"
api /v1/uploads/abort "{\"key\":\"bench/warm-up-mp\",\"upload_id\":\"$warm_id\"}" >/dev/null

cat >"$work/aws.conf" <<CONF
[default]
region = us-east-1
s3 =
  addressing_style = path
  multipart_threshold = 8MB
  multipart_chunksize = 8MB
  max_concurrent_requests = 1
CONF
aws_cli() {
  AWS_CONFIG_FILE="$work/aws.conf" AWS_ACCESS_KEY_ID="$RGW_ACCESS_KEY" AWS_SECRET_ACCESS_KEY="$RGW_SECRET_KEY" \
    "${pin[@]}" /usr/bin/aws --endpoint-url "$RGW_ENDPOINT" "$@"
}
# Objects go once measured, so the in-memory gateway holds at most one run's data.
drop() { aws_cli s3 rm "s3://vistrel-uploads/$1" --only-show-errors || true; gc; }

ratios_curl=(); ratios_curl_no_expect=(); ratios_aws=(); ratios_bound=()

# 1. The worker, in its own process. Its standard input is a pipe this script holds open: the
# probe stops, the orderly way, when that input ends.
run_worker() {
  local db="$work/vistrel-$run.db" t0 t1 utime stime
  sq() { sqlite3 -cmd ".timeout 5000" "$db" "$@"; }
  rm -f "$work/probe.in"; mkfifo "$work/probe.in"
  VX_LOG="info,vx_upload_worker_probe=debug" "${pin[@]}" "$probe" "$db" "$VX_TEST_BACKEND_URL" "$VX_TEST_BACKEND_TOKEN" \
    <"$work/probe.in" >"$work/probe.log" 2>&1 &
  probe_pid=$!
  exec 3>"$work/probe.in"
  for _ in $(seq 400); do sq "SELECT 1 FROM upload_jobs LIMIT 1" >/dev/null 2>&1 && break; sleep 0.025; done
  sq "INSERT INTO upload_jobs (session_id, file_name, key, local_path, total_bytes, part_size, status,
    attempts, next_attempt_ms, created_at_ms, updated_at_ms) VALUES ('bench', 'video.mp4', 'bench/worker.bin',
    '$work/file.bin', $bytes, $part, 'pending', 0, 0, 0, 0)"
  # Watch the worker's log, not the database: a reader polling the database would hold up the
  # worker's writes. Halfway, look at the journal beside the database: SQLite's default mode
  # deletes it after every commit, so between the worker's part commits there is none.
  local seen_journal=0 checks=0
  until grep -q "upload complete" "$work/probe.log"; do
    ! grep -q "upload deferred" "$work/probe.log" || { cat "$work/probe.log"; exit 1; }
    if [ "$checks" -lt 200 ] && grep -q "backend request" "$work/probe.log"; then
      checks=$((checks + 1)); [ ! -e "$db-journal" ] || seen_journal=$((seen_journal + 1))
    fi
    sleep 0.005
  done
  journal_note="journal file seen in $seen_journal of $checks looks while the worker uploaded"
  read -r utime stime < <(awk '{ print $14, $15 }' "/proc/$probe_pid/stat")
  cpu=$(awk -v u="$utime" -v s="$stime" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (u + s) / hz }')
  exec 3>&-
  wait "$probe_pid" || true; probe_pid=""
  # The log's own times (UTC, microseconds): the first backend request, the completion's done mark.
  t0=$(date -d "$(grep -m1 "backend request" "$work/probe.log" | cut -d' ' -f1)" +%s.%N)
  t1=$(date -d "$(grep -m1 "upload complete" "$work/probe.log" | cut -d' ' -f1)" +%s.%N)
  worker_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  local sha_local sha_remote
  sha_local=$(sha256sum "$work/file.bin" | cut -d' ' -f1)
  sha_remote=$(curl -sS -X POST "$VX_TEST_BACKEND_URL/_test/object?key=bench/worker.bin" | node -e \
    'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).sha256))')
  [ "$sha_local" = "$sha_remote" ] || { echo "worker upload does not match the file" >&2; exit 1; }
  drop bench/worker.bin
}

# 2. One curl, one kept-alive connection, the same part size, to URLs from the same backend: once
# with curl's default 100-continue handshake, once without it (the exchange the worker has).
# Timed: the create request, the PUTs and the completion, not the local preparation between them.
curl_run() {  # curl_run NAME [CURL ARGS...]; sets create_s and put_s
  local name="$1"; shift
  local t0 t1 t2 t3 t4 t5 created upload_id url i=0 parts_json
  local args=()
  t0=$(now)
  created=$(api /v1/uploads "{\"key\":\"bench/$name.bin\",\"parts\":$parts}")
  t1=$(now)
  echo "$created" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const j=JSON.parse(s);
    console.log(j.upload_id); for (const u of j.part_urls) console.log(u);})' >"$work/urls"
  upload_id=$(head -n1 "$work/urls")
  while read -r url; do
    args+=(--upload-file "$work/parts/p$(printf %05d "$i")" "$url")
    i=$((i + 1))
  done < <(tail -n +2 "$work/urls")
  t2=$(now)
  "${pin[@]}" curl -sS -o /dev/null -w '%header{etag}\n' "$@" "${args[@]}" >"$work/etags"
  t3=$(now)
  parts_json=$(node -e 'const l=require("fs").readFileSync(process.argv[1],"utf8").trim().split("\n");
    console.log(JSON.stringify(l.map((e,i)=>({part_number:i+1,etag:e.replace(/"/g,"")}))))' "$work/etags")
  echo "{\"key\":\"bench/$name.bin\",\"upload_id\":\"$upload_id\",\"parts\":$parts_json}" >"$work/complete.json"
  t4=$(now)
  api /v1/uploads/complete "@$work/complete.json" >/dev/null
  t5=$(now)
  create_s=$(awk -v a="$t0" -v b="$t1" -v c="$t4" -v d="$t5" 'BEGIN { print b - a + d - c }')
  put_s=$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')
  drop "bench/$name.bin"
}
run_curl_expect() {
  curl_run curl-expect
  curl_expect_s=$(awk -v a="$create_s" -v b="$put_s" 'BEGIN { print a + b }')
}
run_curl() {
  curl_run curl-no-expect -H 'Expect:'
  curl_s=$(awk -v a="$create_s" -v b="$put_s" 'BEGIN { print a + b }')
  curl_put_s=$put_s
}

# 3. aws s3 cp with the same part size, one part at a time.
run_aws() {
  local t0 t1
  t0=$(now)
  aws_cli s3 cp "$work/file.bin" s3://vistrel-uploads/bench/aws.bin --only-show-errors
  t1=$(now)
  aws_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  drop bench/aws.bin
}

# 4. What the worker cannot leave out: each part read whole from the (cached) file, the way the
# worker reads it (a reader of its own would hide what the worker's buffer costs), and one commit
# of a part row per part in SQLite's default journal mode, on the same disk.
run_floor() {
  local t2 t3 i
  read_s=$("${pin[@]}" "$part_read" "$work/file.bin" "$part")
  rm -f "$work/floor.db"
  sqlite3 "$work/floor.db" "CREATE TABLE upload_job_parts (job_id INTEGER NOT NULL, part_number INTEGER NOT NULL,
    etag TEXT NOT NULL, PRIMARY KEY (job_id, part_number))"
  for i in $(seq "$parts"); do
    echo "BEGIN; INSERT OR REPLACE INTO upload_job_parts VALUES (1, $i, '\"0123456789abcdef0123456789abcdef\"'); COMMIT;"
  done >"$work/floor.sql"
  t2=$(now)
  "${pin[@]}" sqlite3 "$work/floor.db" <"$work/floor.sql"
  t3=$(now)
  commit_s=$(awk -v a="$t2" -v b="$t3" 'BEGIN { print b - a }')
}

contenders=(run_worker run_curl run_curl_expect run_aws)
measure() {
  local k n=${#contenders[@]} order=()
  for k in $(seq 0 $((n - 1))); do order+=("${contenders[$(( (k + run - 1) % n ))]}"); done
  for k in "${order[@]}"; do "$k"; done
  run_floor
  bound_s=$(awk -v c="$curl_s" -v r="$read_s" -v m="$commit_s" 'BEGIN { print c + r + m }')

  echo "round $run of $runs: $size_mib MiB in $parts parts of 8 MiB to RGW on 127.0.0.1; order: ${order[*]//run_/}"
  printf '%-40s %8s MB/s  (%.2f s)\n' "worker (first request to done mark)" "$(mbps "$worker_s")" "$worker_s"
  printf '%-40s %8s MB/s  (%.2f s)\n' "curl, no 100-continue (like for like)" "$(mbps "$curl_s")" "$curl_s"
  printf '%-40s %8s MB/s  (%.2f s)\n' "curl, PUTs only, no 100-continue" "$(mbps "$curl_put_s")" "$curl_put_s"
  printf '%-40s %8s MB/s  (%.2f s)\n' "curl, with 100-continue" "$(mbps "$curl_expect_s")" "$curl_expect_s"
  printf '%-40s %8s MB/s  (%.2f s)\n' "aws s3 cp (awscli, sequential)" "$(mbps "$aws_s")" "$aws_s"
  printf '%-40s %8s MB/s  (%.2f s: curl + read %.2f s + commits %.2f s)\n' "bound: curl + part reads + commits" \
    "$(mbps "$bound_s")" "$bound_s" "$read_s" "$commit_s"
  echo "worker CPU: $cpu s (user + system); $journal_note"
  ratios_curl_no_expect+=("$(awk -v w="$worker_s" -v c="$curl_s" 'BEGIN { printf "%.3f", c / w }')")
  ratios_curl+=("$(awk -v w="$worker_s" -v e="$curl_expect_s" 'BEGIN { printf "%.3f", e / w }')")
  ratios_aws+=("$(awk -v w="$worker_s" -v a="$aws_s" 'BEGIN { printf "%.3f", a / w }')")
  ratios_bound+=("$(awk -v w="$worker_s" -v b="$bound_s" 'BEGIN { printf "%.3f", b / w }')")
}

for run in $(seq "$runs"); do measure; done

stats() {  # min/median/max of the arguments
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %.2f  median %.2f  max %.2f", v[1], m, v[NR] }'
}
echo "over $runs rounds of $size_mib MiB (throughput ratios, worker over the other):"
echo "  worker/curl (no 100-continue, like for like): $(stats "${ratios_curl_no_expect[@]}")"
echo "  worker/aws:                                   $(stats "${ratios_aws[@]}")"
echo "  worker/bound (curl + part reads + commits):   $(stats "${ratios_bound[@]}")"
echo "  worker/curl (with 100-continue):              $(stats "${ratios_curl[@]}")"
