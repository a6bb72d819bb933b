#!/usr/bin/env bash
# The house rules of the source tree, checked on the tree as it stands: which folders each folder may
# include and which libraries it may use (Qt modules by their headers, GStreamer, GL), as the
# architecture page's table of folders says, no cycle between folders, each folder's CMake file
# building only its own files and making the targets the table names, and no window reached through a
# global. Usage: architecture_test.sh SOURCE-FOLDER QT-HEADERS-FOLDER ARCHITECTURE-PAGE
set -uo pipefail
src=$1
qt=$2
doc=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The arrows come from the one table of them, the architecture page's: a row a folder, its target(s),
# the folders it may include (its own always) and the libraries it may use (Qt modules named by their
# header folders, gst, gl). In those three cells only the words in backticks count.
tableHeader='| folder | target | what it owns | may include | may use |'
declare -A allowed=() libraries=() targets=()
words() { grep -oE '`[^`]+`' <<<"$1" | tr -d '`' | tr '\n' ' ' | sed 's/ $//'; }
inTable=0
while IFS= read -r row; do
  if [ "$inTable" -eq 0 ]; then
    [ "$row" = "$tableHeader" ] && inTable=1
    continue
  fi
  [[ $row == '|'* ]] || break
  [[ $row == '|---'* ]] && continue
  IFS='|' read -r _ folderCell targetCell _ includeCell useCell rest <<<"$row"
  folder=$(words "$folderCell")
  if [[ ! $folder =~ ^src/([a-z0-9_]+)/$ ]] || [ -n "${rest//[[:space:]]/}" ]; then
    fail "$doc: a row of the folders' table that names no folder or has too many cells: $row"
    continue
  fi
  folder=${BASH_REMATCH[1]}
  [ -n "${allowed[$folder]+set}" ] && fail "$doc: src/$folder has two rows"
  allowed[$folder]=$(words "$includeCell")
  libraries[$folder]=$(words "$useCell")
  targets[$folder]=$(words "$targetCell")
done <"$doc"
if [ "$inTable" -eq 0 ]; then
  fail "$doc has no folders' table (its header: $tableHeader)"
  exit 1
fi
for folder in "${!allowed[@]}"; do
  [ -d "$src/$folder" ] || fail "$doc gives arrows to src/$folder, which is no folder of the tree"
done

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
    fail "src/$folder is a folder the house does not know: give it its row in $doc"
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
  else
    if grep -nE '\.\./|PROJECT_SOURCE_DIR\}/src/[a-z]|target_sources' "$cmake"; then
      fail "src/$folder/CMakeLists.txt builds files of another folder or adds to another target"
    fi
    [ -n "${targets[$folder]}" ] || fail "$doc names no target for src/$folder"
    for target in ${targets[$folder]}; do
      grep -qE "(add_library|add_executable|plindo_add_[a-z_]+)\($target[[:space:])]" "$cmake" \
        || fail "src/$folder/CMakeLists.txt makes no target $target, which $doc names"
    done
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
