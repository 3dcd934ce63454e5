#!/usr/bin/env bash
# usage: windows_installer_test.sh <installer.exe> <the built vistrel.exe> <vx_app_tests.exe>
# Under Wine (WINEPREFIX set, its server up): the built program is a windowed one; the installer,
# run silently, puts the program, its uninstaller and a Start-menu entry in place for the user and
# registers the uninstaller under HKCU only; the installed program carries the version, icon and
# manifest resources; a second silent install repairs a damaged copy; only an install asked to
# ("/RELAUNCH", as the updater asks) starts the installed program when it is done; the silent
# uninstaller removes every file and the registration.
set -euo pipefail
installer="$1" built="$2" app_tests="$3"
: "${WINEPREFIX:?run under scripts/lib/windows-tests}"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run() { "$here/../../scripts/lib/wine-test" "$@"; }
# No menu files on the Linux side for the shortcut.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zelvane.vistrel'
fail() { echo "FAIL: $*" >&2; exit 1; }

registered=""
read_key() {  # read_key <key>: every value of the key into $registered, or nothing
  registered="$("$here/../../scripts/lib/no-aslr" wine reg query "$1" 2>/dev/null | tr -d '\r')" || registered=""
}
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$registered"; }

grep -Eq 'Subsystem.*\(Windows GUI\)' <<<"$(x86_64-w64-mingw32-objdump -p "$built")" || fail "vistrel.exe is not a windowed program"
# Installs for the user, without asking for administrator rights.
grep -q 'level="asInvoker"' <<<"$(wrestool -x --raw --type=24 "$installer")" || fail "the installer asks for more than the user's rights"

# The program claims its data folder as it starts, writing its process id to the lock file there:
# the sign that an installed copy has been started.
appdata="$("$here/../../scripts/lib/no-aslr" wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" || appdata=""
[ -n "$appdata" ] || fail "cannot tell the user's application-data folder"
lock="$(winepath -u "$appdata" 2>/dev/null)/com.zelvane.vistrel/vistrel.lock"
rm -f "$lock"
# This build has no web view, so a started copy ends on that start-up failure before it claims the
# data folder; its dialog goes to this file (the installer's environment is what it inherits), so
# no message box waits for a click, and the file is the other sign of a started copy.
dialogs_dir="$(mktemp -d)"
trap 'rm -rf "$dialogs_dir"' EXIT
dialogs="$dialogs_dir/dialogs.jsonl"
dialogs_win="$(winepath -w "$dialogs" 2>/dev/null)"
[ -n "$dialogs_win" ] || fail "cannot name the dialog file for Windows"
started() { [ -e "$lock" ] || [ -s "$dialogs" ]; }
install() { VX_DIALOG_FILE="$dialogs_win" wine_run "$installer" "$@"; }

install /S || fail "the silent install failed"
read_key "$key"
location="$(value InstallLocation)"
[ -n "$location" ] || fail "no uninstall entry under HKCU"
case "$location" in *'\AppData\Local\Programs\Zelvane') ;; *) fail "installed to $location" ;; esac
dir="$(winepath -u "$location" 2>/dev/null)"
roaming="$(dirname "$(dirname "$(dirname "$dir")")")/Roaming"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Zelvane.lnk"
cmp -s "$dir/vistrel.exe" "$built" || fail "the installed program differs from the built one"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
[ "$(value DisplayName)" = "Zelvane" ] || fail "DisplayName"
[ "$(value DisplayVersion)" = "0.1.1-beta.8" ] || fail "DisplayVersion"
[ "$(value Publisher)" = "zelvane" ] || fail "Publisher"
[ "$(value UninstallString)" = "\"$location\\uninstall.exe\"" ] || fail "UninstallString"
[ "$(value QuietUninstallString)" = "\"$location\\uninstall.exe\" /S" ] || fail "QuietUninstallString"
read_key "${key/HKCU/HKLM}"
[ -z "$registered" ] || fail "registered for the whole machine"

# A plain silent install starts nothing (the checks above took Wine some seconds).
started && fail "an install without /RELAUNCH started the program"

VX_EXECUTABLE_UNDER_TEST="$location\\vistrel.exe" wine_run "$app_tests" --gtest_brief=1 \
  --gtest_filter='ExecutableResources.*' || fail "the installed program's resources"
# Those tests start the installed program too.
rm -f "$lock" "$dialogs"

# Over an earlier install (here a damaged one) the installer puts its own program back.
printf 'damaged' >"$dir/vistrel.exe"
install /S || fail "the silent install over an earlier one failed"
cmp -s "$dir/vistrel.exe" "$built" || fail "the second install did not replace the program"

# Asked to, as the updater does, an install starts the program it installed.
install /S /RELAUNCH || fail "the silent install with /RELAUNCH failed"
for _ in $(seq 1200); do
  started && break
  sleep 0.05
done
started || fail "the installed program was not started after the install"
[ -e "$lock" ] || grep -q 'no web view' "$dialogs" || fail "the started program said: $(cat "$dialogs")"
# This build has no web view, so the started program ends on its own start-up error (or waits on
# the message box that tells it); it must be gone before its files are removed. Wine's taskkill
# sees only this prefix's processes and fails once none of that name is left.
for _ in $(seq 300); do
  "$here/../../scripts/lib/no-aslr" wine taskkill /F /IM vistrel.exe >/dev/null 2>&1 || break
  sleep 0.1
done

# The uninstaller runs from a copy of itself in the temporary folder and returns at once.
wine_run "$dir/uninstall.exe" /S || fail "the silent uninstall failed to start"
for _ in $(seq 600); do
  [ -e "$dir" ] || break
  sleep 0.1
done
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ -z "$(value DisplayName)" ] || fail "the uninstall entry is still there"
echo "windows installer: ok"
