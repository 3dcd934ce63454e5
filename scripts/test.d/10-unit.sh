# Unit and integration tests of the native build (ctest), inside a private desktop session
# (Xvfb, jwm, PulseAudio, D-Bus, Secret Service) so the Linux back ends run for real. One test at a
# time: several tests own the shared desktop (the active window, the one stored secret).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/desktop-session ctest --test-dir "${VX_BUILD_DIR:-build}" --output-on-failure -j1 --timeout 300
