# Unit and integration tests of the native build (ctest).
set -euo pipefail
cd "$(dirname "$0")/../.."
ctest --test-dir "${VX_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 300
