#!/usr/bin/env bash
# The encoder's CPU cost at 1080p30 on a private Xvfb: the screen video source's x11grab arguments
# as they were (fragments only at libx264's default keyframe interval of 250 frames) beside the two
# ways of cutting a fragment at least every second: a keyframe interval tied to the frame rate
# ("-g 30") and a fragment duration ("-frag_duration 1000000"). Both new variants also flush each
# packet to the file ("-flush_packets 1"), without which a quiet screen's small fragments wait in
# the output buffer. The variants take turns, round after round, so a change in the machine's load
# spreads over all of them. Two scenes: a still desktop with a moving pointer, and a moving test
# picture played full screen.
#   bench/capture/video_cpu.sh [SECONDS_PER_RUN] [ROUNDS]      (default 20 s, 3 rounds)
# Prints, per scene and variant, CPU seconds per recorded second (user + system of the encoder),
# the ratio to the old arguments, and the file size.
set -euo pipefail
seconds="${1:-20}"
rounds="${2:-3}"
work="$(mktemp -d /tmp/vx-video-cpu.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A private server; it names its display on the descriptor given to -displayfd.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/displayfd" 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 30 number <"$work/displayfd"
display=":$number"

variant_args() {
  case "$1" in
    old) ;;
    gop30) echo "-g 30 -flush_packets 1" ;;
    frag1s) echo "-frag_duration 1000000 -flush_packets 1" ;;
  esac
}

# One recording of the given length; prints "cpu_seconds bytes".
record() {
  local variant="$1" out="$work/$1.mp4" extra
  read -r -a extra <<<"$(variant_args "$variant")"
  local TIMEFORMAT='%U %S'
  local times
  times="$( { time ffmpeg -nostdin -loglevel error -y -f x11grab -framerate 30 -draw_mouse 1 \
    -video_size 1920x1080 -i "$display+0,0" -vf 'scale=trunc(min(1920\,iw)/2)*2:-2' \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -movflags +frag_keyframe+empty_moov+default_base_moof \
    "${extra[@]}" -t "$seconds" "$out" >/dev/null 2>"$work/$variant.log"; } 2>&1 )"
  awk -v t="$times" -v b="$(stat -c %s "$out")" 'BEGIN { split(t, a, " "); printf "%.3f %d\n", a[1] + a[2], b }'
}

# Keeps the pointer moving for the length of one scene.
wiggle() {
  local i=0
  while :; do
    DISPLAY="$display" xdotool mousemove $((200 + (i * 37) % 1500)) $((150 + (i * 53) % 800)) 2>/dev/null || true
    i=$((i + 1))
    sleep 0.1
  done
}

variants=(old gop30 frag1s)
for scene in still moving; do
  scene_pids=()
  if [ "$scene" = moving ]; then
    DISPLAY="$display" SDL_AUDIODRIVER=dummy ffplay -loglevel error -nostats -fs -an \
      -f lavfi -i "testsrc2=size=1920x1080:rate=30" >/dev/null 2>&1 &
    scene_pids+=($!)
    # Recording starts once the picture is on the screen.
    for _ in $(seq 300); do
      [ -n "$(DISPLAY="$display" xdotool search --onlyvisible --pid "${scene_pids[0]}" 2>/dev/null)" ] && break
      sleep 0.1
    done
    sleep 1
  fi
  wiggle &
  scene_pids+=($!)
  pids+=("${scene_pids[@]}")
  declare -A cpu=() size=()
  for ((r = 1; r <= rounds; r++)); do
    for v in "${variants[@]}"; do
      read -r c b < <(record "$v")
      cpu[$v]="$(awk -v a="${cpu[$v]:-0}" -v c="$c" 'BEGIN { print a + c }')"
      size[$v]="$b"
    done
  done
  for p in "${scene_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  printf '%-7s %-7s %14s %9s %12s\n' scene variant cpu_s_per_s ratio bytes
  for v in "${variants[@]}"; do
    awk -v s="$scene" -v v="$v" -v c="${cpu[$v]}" -v o="${cpu[old]}" -v n="$rounds" -v d="$seconds" -v b="${size[$v]}" \
      'BEGIN { printf "%-7s %-7s %14.3f %9.3f %12d\n", s, v, c / n / d, c / o, b }'
  done
  unset cpu size
done
