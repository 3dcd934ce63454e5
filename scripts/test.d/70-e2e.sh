# The program end to end: a real window on the test desktop, driven through the bridge, against
# the issuer, the backend stub and the object store on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/app-peers scripts/lib/desktop-session \
  ctest --test-dir "${VX_BUILD_DIR:-build}" -L e2e --output-on-failure --timeout 240
