#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack into a temporary folder, clean to lintian,
# installed with apt-get, its program answering --version, and purged again without a trace. The
# purge also runs when the test fails half-way. It needs root or password-less sudo, and refuses to
# run over a plindocam that is installed already rather than replace it.
#   deb_test.sh BUILD-DIR VERSION
set -euo pipefail
build=$1
version=$2
fail() { echo "FAILED: $*"; exit 1; }

for tool in cpack dpkg dpkg-deb dpkg-query dpkg-shlibdeps lintian apt-get file; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test-packages.txt lists its package)"
done
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  fail "installing the package needs root or sudo without a password; run the tests as root or allow sudo -n"
fi
status=$(dpkg-query -W -f='${db:Status-Abbrev}' plindocam 2>/dev/null || true)
case "$status" in
  "" | un*) ;;
  *) fail "a plindocam package is on this machine already (dpkg status '$status'); purge it first: apt-get purge plindocam" ;;
esac
[ ! -e /usr/bin/plindocam ] || fail "/usr/bin/plindocam exists and belongs to no package; the package would replace it"

tmp=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ] && dpkg-query -W plindocam >/dev/null 2>&1; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq plindocam >/dev/null 2>&1 \
      || echo "could not purge plindocam: run apt-get purge plindocam"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# A test stopped from outside purges too.
trap 'exit 130' INT TERM HUP
# apt reads a local package as its own unprivileged user.
chmod 755 "$tmp"
# Whatever the tools or the program might keep for the user goes into the test's own folders.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME"

# Each step is stamped, so that a slow machine can be told from a stuck one.
step() { echo "$(date +%T) $*"; }

step "cpack"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
deb="$tmp/plindocam_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$tmp"; fail "cpack did not write $(basename "$deb")"; }
chmod 644 "$deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# dpkg-shlibdeps ran: the linked libraries are there, not only the hand-listed plugins.
for library in libqt6widgets6 libgstreamer1.0-0 libc6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends does not name $library: were the dependencies computed?"
done

step "lintian"
# Every tag down to the pedantic ones, the informational and experimental included, and no override
# to hide one: the package shows none (the hardening of the program among them).
lintian --pedantic --display-info --display-experimental --no-override --tag-display-limit 0 \
  --fail-on none "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian could not check the package"; }
grep -v '^running with root privileges' "$tmp/lintian.log" || true
! grep -qE '^[A-Z]: ' "$tmp/lintian.log" || fail "lintian reports tags on the package"

# What the package holds, and which of it is there before: all that was not must be gone after.
mapfile -t contents < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
absent=()
for path in "${contents[@]}"; do [ -e "$path" ] || absent+=("$path"); done

step "apt-get install"
installed=1
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=120 "$deb" \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get install of the package failed"; }
for path in /usr/bin/plindocam /usr/share/applications/org.plindocam.plindocam.desktop \
  /usr/share/metainfo/org.plindocam.plindocam.metainfo.xml /usr/share/man/man1/plindocam.1.gz \
  /usr/share/doc/plindocam/copyright /usr/share/doc/plindocam/changelog.gz; do
  printf '%s\n' "${contents[@]}" | grep -qx "$path" || fail "the package does not hold $path"
  [ -e "$path" ] || fail "$path is not there after the install"
done
# The version's own entry heads the changelog: it is written by hand when the version changes.
zcat /usr/share/doc/plindocam/changelog.gz | head -1 | grep -q "^plindocam ($version) " \
  || fail "the changelog's latest entry is not for $version: $(zcat /usr/share/doc/plindocam/changelog.gz | head -1)"
file /usr/bin/plindocam | grep -q ', stripped' || fail "/usr/bin/plindocam is not stripped: $(file /usr/bin/plindocam)"
# No display: --version must answer before anything looks for one.
answer=$(env -u DISPLAY /usr/bin/plindocam --version 2>&1) || fail "/usr/bin/plindocam --version failed: $answer"
[ "$answer" = "plindocam $version" ] || fail "/usr/bin/plindocam --version says '$answer', not 'plindocam $version'"

step "apt-get purge"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 plindocam \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get purge plindocam failed"; }
installed=""
status=$(dpkg-query -W -f='${db:Status-Abbrev}' plindocam 2>/dev/null || true)
case "$status" in
  "" | un*) ;;
  *) fail "after the purge dpkg still knows plindocam (status '$status')" ;;
esac
! dpkg -L plindocam >/dev/null 2>&1 || fail "dpkg -L plindocam still lists files after the purge"
for path in "${absent[@]}"; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
step "done"
