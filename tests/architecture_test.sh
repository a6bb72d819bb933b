#!/usr/bin/env bash
# The house rules of the source tree, checked on the tree as it stands: which folders each folder may
# include, which libraries it may use (Qt modules by their headers, GStreamer, GL), no cycle between
# folders, each folder's CMake file building only its own files, and no window reached through a
# global. Usage: architecture_test.sh SOURCE-FOLDER QT-HEADERS-FOLDER
set -uo pipefail
src=$1
qt=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The arrows: the folders whose headers each folder may include (its own always). core, the small
# shared helpers, is below every folder.
declare -A allowed=(
  [core]=""
  [image]="core"
  [overlay]="core"
  [pixels]="image core"
  [settings]="core"
  [events]="core"
  [writer]="core"
  [runs]="events writer image core"
  [pipeline]="image overlay pixels settings events writer runs core"
  [capture]="core"
  [util]="core"
  [gl]="util overlay image core"
  [frames]="gl util overlay image core"
  [tuning]="pixels settings image core"
  [record]="capture settings core"
  [sound]="capture core"
  [sinks]="events writer runs pipeline record sound settings image core"
  [analyse]="settings events writer runs pipeline sinks capture record pixels core"
  [app]="image overlay pixels settings events writer runs pipeline sinks capture record sound util gl frames tuning analyse assets core"
)
# The libraries each folder may use: Qt modules named by their header folders, gst, gl.
declare -A libraries=(
  [core]="QtCore"
  [image]=""
  [overlay]=""
  [pixels]=""
  [settings]="QtCore"
  [events]="QtCore"
  [writer]="QtCore"
  [runs]="QtCore QtGui"
  [pipeline]="QtCore QtGui"
  [capture]="QtCore gst"
  [util]="QtCore QtGui QtWidgets"
  [gl]="QtCore QtGui QtWidgets gl"
  [frames]="QtCore QtGui QtWidgets"
  [tuning]="QtCore QtGui QtWidgets"
  [record]="QtCore gst"
  [sound]="QtCore gst"
  [sinks]="QtCore"
  [analyse]="QtCore QtGui gst"
  [app]="QtCore QtGui QtWidgets"
)

qtModuleOf() {
  local name=${1#*/}
  local module
  case $1 in Qt*/*) echo "${1%%/*}"; return ;; esac
  for module in QtCore QtGui QtWidgets QtOpenGL QtOpenGLWidgets QtTest QtNetwork QtConcurrent QtDBus; do
    [ -e "$qt/$module/$name" ] && { echo "$module"; return; }
  done
  echo "Qt?"
}

edges=""
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${allowed[$folder]+set}" ]; then
    fail "src/$folder is a folder the house does not know: give it its arrows here"
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$text")
    where="${file#"$src"/}:$line"
    case $text in
      *'"'*)
        other=${target%%/*}
        [ "$other" = "$target" ] && continue  # a header beside the file
        # A library's own header (hwy/highway.h) is none of ours; the asset drawing beside src is.
        [ -d "$src/$other" ] || [ "$other" = assets ] || continue
        [ "$other" = "$folder" ] && continue
        edges+="$folder $other"$'\n'
        [[ " ${allowed[$folder]} " == *" $other "* ]] || fail "$where: $folder may not include $target"
        # A folder off Qt takes only core's headers that are standard C++ (the clock, plain numbers).
        if [ "$other" = core ] && [[ " ${libraries[$folder]} " != *" QtCore "* ]] \
          && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$src/$target" 2>/dev/null; then
          fail "$where: $folder uses no Qt, and $target brings Qt Core"
        fi
        ;;
      *)
        use=""
        case $target in
          gst/*) use=gst ;;
          GL/*) use=gl ;;
          Q*) use=$(qtModuleOf "$target") ;;
        esac
        [ -z "$use" ] && continue
        [[ " ${libraries[$folder]} " == *" $use "* ]] || fail "$where: $folder may not use $use ($target)"
        ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$dir" --include='*.h' --include='*.cpp')

  cmake="$dir/CMakeLists.txt"
  if [ ! -f "$cmake" ]; then
    fail "src/$folder has no CMake file of its own"
  elif grep -nE '\.\./|PROJECT_SOURCE_DIR\}/src/[a-z]|target_sources' "$cmake"; then
    fail "src/$folder/CMakeLists.txt builds files of another folder or adds to another target"
  fi
done

if ! sort -u <<<"$edges" | sed '/^$/d' | tsort >/dev/null 2>/tmp/architecture_tsort.$$; then
  fail "the folders include each other in a cycle: $(cat /tmp/architecture_tsort.$$)"
fi
rm -f /tmp/architecture_tsort.$$

if grep -rnE '(^|[^A-Za-z_"])Plindofrm[[:space:]]*(=|;)' "$src"; then
  fail "a window is reached through a global"
fi

if [ "$failures" -eq 0 ]; then
  echo "The source tree keeps the house rules."
fi
exit $((failures > 0))
