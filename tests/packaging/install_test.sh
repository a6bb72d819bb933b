#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the program, its desktop entry, icons, AppStream data,
# man page and package documents land where a desktop looks for them, the validators accept them,
# the man page names every option the program knows, and the installed program, which has no
# plindocam.ini beside it, keeps its settings and working folder under the XDG folders it is given
# and writes nothing beside itself or where it was started.
#   install_test.sh BUILD-DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
id=org.plindocam.plindocam
fail() { echo "FAILED: $*"; exit 1; }

for tool in desktop-file-validate appstreamcli man file xdotool xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.txt and scripts/test-packages.txt list its package)"
done
[ -n "${DISPLAY:-}" ] || fail "no X display"

tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cmake --install failed"; }

files=(bin/plindocam "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg"
  "share/metainfo/$id.metainfo.xml" share/man/man1/plindocam.1.gz
  share/doc/plindocam/copyright share/doc/plindocam/changelog.gz)
for size in 16 32 48 64 128 256; do files+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for f in "${files[@]}"; do [ -f "$prefix/$f" ] || fail "$f is not installed"; done
[ -x "$prefix/bin/plindocam" ] || fail "bin/plindocam is not executable"
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a $size x $size PNG: $(file -b "$png")"
done

# Clean means no hint either: desktop-file-validate exits 0 on hints and warnings.
desktop="$prefix/share/applications/$id.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon $id"
grep -qx "Exec=plindocam" "$desktop" || fail "the desktop entry does not start plindocam"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
echo "appstreamcli validate: $report"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "the AppStream data does not launch $id.desktop"

# The man page renders without a complaint and documents every option of both --help texts.
manual=$(MANWIDTH=200 man --warnings -l "$prefix/share/man/man1/plindocam.1.gz" 2>"$tmp/man.err") \
  || fail "man cannot show plindocam.1.gz: $(cat "$tmp/man.err")"
[ ! -s "$tmp/man.err" ] || fail "man warns about plindocam.1.gz: $(cat "$tmp/man.err")"
help=$(env -u DISPLAY "$prefix/bin/plindocam" --help 2>&1) || fail "plindocam --help failed: $help"
analyse_help=$(env -u DISPLAY "$prefix/bin/plindocam" --analyse --help 2>&1) \
  || fail "plindocam --analyse --help failed: $analyse_help"
mapfile -t options < <(printf '%s\n%s\n' "$help" "$analyse_help" | grep -oE -- '--[a-z][a-z-]+' | sort -u)
printf '%s\n' "${options[@]}" | grep -qx -- --version || fail "plindocam --help names no --version: $help"
for option in "${options[@]}"; do
  grep -qF -- "$option" <<<"$manual" || fail "the man page does not document $option"
done
for status in 0 1 2 130; do
  grep -qE "^ +$status\b" <<<"$manual" || fail "the man page does not explain exit status $status"
done

# The installed program on a desktop of the test's own: its settings and working folder go where
# XDG says, the asset files are made, and nothing is written beside it or where it is started.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache \
  XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$tmp/started-here"
mkdir -m 700 "$XDG_RUNTIME_DIR"
find "$prefix" | sort >"$tmp/prefix.before"
cd "$tmp/started-here"
"$prefix/bin/plindocam" >"$tmp/out.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; cat "$tmp/out.log"; exit 1; }
. "$here/../app/endtoend_window.sh"
wait_for_main_window || fail "the main window of the installed program did not appear"
class=$(xprop -id "$window" WM_CLASS)
grep -qi '"plindocam"' <<<"$class" || fail "the window's $class does not match StartupWMClass=plindocam"
work=$XDG_DATA_HOME/plindocam
for _ in $(seq 50); do [ -f "$work/image/7.bmp" ] && break; sleep 0.1; done
for f in maze24.bmp image/1.bmp image/2.bmp image/3.bmp image/4.bmp image/5.bmp image/6.bmp image/7.bmp; do
  [ -s "$work/$f" ] || fail "the working folder $work has no $f"
done
kill -TERM "$pid"
for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "plindocam still runs 4 s after SIGTERM"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "plindocam ended with status $status"
[ -s "$XDG_CONFIG_HOME/plindocam/plindocam.ini" ] || fail "no settings file in $XDG_CONFIG_HOME/plindocam"
find "$prefix" | sort | diff "$tmp/prefix.before" - >"$tmp/prefix.diff" \
  || fail "the program wrote into its installation: $(cat "$tmp/prefix.diff")"
leftovers=$(ls -A "$tmp/started-here")
[ -z "$leftovers" ] || fail "the program wrote into the folder it was started in: $leftovers"
echo "installed program: settings in \$XDG_CONFIG_HOME/plindocam, working folder \$XDG_DATA_HOME/plindocam"
