# The upload pipeline against real peers: a one-node Ceph RGW and the backend stub in front of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/lib/upload-peers ctest --test-dir "${VX_BUILD_DIR:-build}" -L upload-peers --output-on-failure --timeout 300
