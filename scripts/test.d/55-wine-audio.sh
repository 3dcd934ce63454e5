# The WASAPI microphone back end on a real capture device: a private PulseAudio with a silent
# source behind Wine. Runs after the Windows stage, with its build and Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
work="${VX_WIN_BUILD_DIR:-$PWD/build-win}"
tests="$work/build/src/capture/vx_capture_tests.exe"
[ -f "$tests" ] || { echo "55-wine-audio: $tests missing (the Windows stage builds it)" >&2; exit 1; }

tmp="$(mktemp -d /tmp/vx-wine-audio.XXXXXX)"
mkdir -p "$tmp/run" "$tmp/state"
echo "autospawn = no" >"$tmp/client.conf"
export PULSE_RUNTIME_PATH="$tmp/run" PULSE_STATE_PATH="$tmp/state" PULSE_CLIENTCONFIG="$tmp/client.conf"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target="file:$tmp/pulse.log" \
  -L "module-native-protocol-unix socket=$tmp/run/native auth-anonymous=1" \
  -L "module-null-sink sink_name=vx_sink" -L "module-null-source source_name=vx_mic" &
pulse=$!
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() { wineserver -k >/dev/null 2>&1 || true; kill "$pulse" 2>/dev/null || true; wait "$pulse" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
export PULSE_SERVER="unix:$tmp/run/native"
end=$((SECONDS + 60))
until pactl info >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$end" ] || { echo "55-wine-audio: pulseaudio did not start" >&2; cat "$tmp/pulse.log" >&2; exit 1; }
  sleep 0.05
done
pactl set-default-source vx_mic >/dev/null
unset DISPLAY
# The recording's file, checked below by the Linux flac tool.
flac_file="$tmp/audio.flac"
VX_WINE_PULSE=1 VX_WINE_AUDIO_FLAC="$(scripts/lib/no-aslr winepath -w "$flac_file" 2>/dev/null)" \
  scripts/lib/wine-test "$tests" --gtest_filter='WasapiLive.*' 2>&1 | grep -v '^ALSA lib'
rc="${PIPESTATUS[0]}"
[ "$rc" -eq 0 ] || exit "$rc"
flac -t "$flac_file"
