# The Debian package: made by CPack from the build, checked by lintian (no errors or warnings),
# desktop-file-validate and man, then installed with dpkg into this machine's /usr, its program
# started from there on the test desktop until its window shows, and purged, leaving none of its
# files.
# The install needs root or password-less sudo; without them only the checks of the file run.
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$PWD"
build="${VX_BUILD_DIR:-$top/build}"
work="$(mktemp -d /tmp/vx-package.XXXXXX)"
installed=""
SUDO=""
cleanup() {
  if [ -n "$installed" ]; then $SUDO dpkg --purge vistrel >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
rm -rf "$build/package"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log"; exit 1; }
deb="$(echo "$build"/package/vistrel_*_amd64.deb)"
echo "package: $deb ($(du -h "$deb" | cut -f1))"

# What the package holds.
dpkg-deb -x "$deb" "$work/root"
[ -x "$work/root/usr/bin/vistrel" ] || fail "no /usr/bin/vistrel"
desktop="$work/root/usr/share/applications/com.zelvane.vistrel.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Name=Zelvane' "$desktop" && grep -qx 'Icon=com.zelvane.vistrel' "$desktop" || fail "desktop entry: $(cat "$desktop")"
# A menu search for the command's name finds the entry.
command_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[[ ";$(sed -n 's/^Keywords=//p' "$desktop")" == *";$command_name;"* ]] || fail "Keywords lack \"$command_name\": $(cat "$desktop")"
# The manual page, compressed as Debian wants it, renders and names the command.
man="$work/root/usr/share/man/man1/vistrel.1.gz"
gzip -t "$man" || fail "no manual page $man"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man" 2>"$work/man.err" | grep -q '^ *vistrel - ' || fail "manual page: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "manual page warnings: $(cat "$work/man.err")"
for icon in 32x32:32 64x64:64 128x128:128 128x128@2:256; do
  file="$work/root/usr/share/icons/hicolor/${icon%%:*}/apps/com.zelvane.vistrel.png"
  [ "$(identify -format '%wx%h' "$file")" = "${icon##*:}x${icon##*:}" ] || fail "icon $file"
done
# What the program links and starts (Depends), and what it talks to or names in its messages
# (Recommends: the accessibility bus, the Secret Service, xdg-open and xdg-settings).
while read -r field need; do
  value="$(dpkg-deb -f "$deb" "$field")"
  [[ ", $value," == *", $need"[\ ,]* ]] || fail "$field lacks $need: $value"
done <<'NEEDS'
Depends ffmpeg
Depends libwebkit2gtk-4.1-0
Depends libsqlite3-0
Recommends at-spi2-core
Recommends gnome-keyring
Recommends xdg-utils
NEEDS
[ "$(dpkg-deb -f "$deb" Version)" = "0.1.1~beta.8-1" ] || fail "version $(dpkg-deb -f "$deb" Version)"

# Every tag lintian has, shown (the informational, experimental and pedantic ones too); an error
# or a warning fails the stage.
lintian -I -E --pedantic --fail-on error,warning --tag-display-limit 0 "$deb" | tee "$work/lintian.log" \
  || fail "lintian found errors or warnings"

if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then SUDO="sudo -n"; else
    echo "80-package: install test skipped: installing into /usr needs root or password-less sudo"
    exit 0
  fi
fi

# One install at a time on a machine; and never over a copy somebody else installed.
exec 9>/tmp/vx-package-install.lock
flock -w 600 9 || fail "another package test holds /tmp/vx-package-install.lock"
if dpkg-query -W -f='${Status}' vistrel 2>/dev/null | grep -q "installed"; then
  fail "a vistrel package is already installed here; remove it first (dpkg --purge vistrel)"
fi
installed=1
$SUDO dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
dpkg -L vistrel >"$work/files"
grep -qx /usr/bin/vistrel "$work/files" || fail "dpkg -L: $(cat "$work/files")"
# The helper programs stand beside the installed program, where it looks for them first.
[ -x /usr/bin/ffmpeg ] && [ -x /usr/bin/ffprobe ] || fail "ffmpeg and ffprobe are not beside /usr/bin/vistrel"

# The installed program on the test desktop, from its own place and nothing of the build; the
# backend and issuer point at a closed port so that nothing leaves the machine.
cat >"$work/start.sh" <<'SCRIPT'
set -u
cd /
VX_BACKEND_URL=http://127.0.0.1:9 VX_ZELVANE_ISSUER=http://127.0.0.1:9 NO_COLOR=1 \
  /usr/bin/vistrel >"$1/out.log" 2>"$1/err.log" &
pid=$!
# Up: its window shows and its setup has made the database in the session's own home.
up=1
for _ in $(seq 1200); do
  if xdotool search --onlyvisible --name '^Zelvane$' >/dev/null 2>&1 &&
     [ -f "$HOME/.local/share/com.zelvane.vistrel/vistrel.db" ]; then up=0; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit "$up"
SCRIPT
scripts/lib/desktop-session bash "$work/start.sh" "$work" \
  || { cat "$work/out.log" "$work/err.log" >&2; fail "the installed program's window did not show"; }
echo "installed program: window shown"

$SUDO dpkg --purge vistrel >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
installed=""
left=0
while IFS= read -r path; do
  [ -e "$path" ] || continue
  # A folder may stay when another package owns it too (/usr/bin, the icon theme's folders).
  if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  echo "left behind: $path" >&2
  left=1
done <"$work/files"
[ "$left" -eq 0 ] || fail "the package left files behind"
echo "package removed: $(wc -l <"$work/files") paths gone or shared"
