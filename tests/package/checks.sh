# Checks of an installed tree, shared by the install test (tests/package/install-check.sh, a
# `cmake --install` prefix) and `scripts/package --check` (the Debian packages unpacked into a
# throw-away root). Sourced by bash; every function prints what it checked and returns non-zero
# on a fault. Every wait is bounded.

fail() {
  echo "FAIL: $*" >&2
  return 1
}

# Every ELF file under the tree finds its libraries through $ORIGIN only.
check_runpaths() {  # root
  local root="$1" f paths bad=0 count=0
  while IFS= read -r -d '' f; do
    head -c 4 "$f" | grep -q $'\x7fELF' || continue
    count=$((count + 1))
    paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    [ -z "$paths" ] && continue
    local IFS=:
    for p in $paths; do
      case "$p" in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "$f has the search path $p" || bad=1 ;;
      esac
    done
  done < <(find "$root" -type f -print0)
  [ "$bad" -eq 0 ] || return 1
  echo "ok: $count ELF files search \$ORIGIN-relative folders only"
}

# No installed file names the build or the source tree (stripped binaries, configs, Info.json).
check_no_tree_paths() {  # root, path...
  local root="$1" hits
  shift
  for p in "$@"; do
    hits=$(grep -rlF -- "$p/" "$root" || true)
    [ -z "$hits" ] || fail "files naming $p: $hits" || return 1
  done
  echo "ok: no installed file names $*"
}

# One translation unit that includes every installed header compiles with nothing but the
# installed include folder and the system's headers: the set is complete on its own.
check_headers_alone() {  # include dir (…/include/didi), work dir
  local inc="$1" work="$2" tu="$2/all-headers.cpp"
  (cd "$inc" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') >"$tu"
  echo 'int main() { return 0; }' >>"$tu"
  g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I "$inc" "$tu" ||
    fail "the installed headers do not compile on their own" || return 1
  echo "ok: $(grep -c '#include' "$tu") installed headers compile with only $inc"
}

# The emulator of the tree on a port the system picks; sets EMU_PID (bash's), EMU_IN, EMU_OUT
# and EMU_PORT.
start_emulator() {  # cg3-emulator, work dir
  coproc EMU { exec timeout 300 "$1" --port 0 2>"$2/emulator.stderr"; }
  EMU_IN=${EMU[1]}
  EMU_OUT=${EMU[0]}
  local line=""
  IFS= read -r -t 30 line <&"$EMU_OUT" || true
  [[ $line =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]] || fail "emulator said: '$line'" || return 1
  EMU_PORT=${BASH_REMATCH[1]}
}

# One command to the emulator's stdin; its one-line answer in EMU_ANSWER.
emulator_command() {  # command
  echo "$1" >&"$EMU_IN"
  EMU_ANSWER=""
  IFS= read -r -t 30 EMU_ANSWER <&"$EMU_OUT" || fail "no answer from the emulator to '$1'"
}

stop_emulator() {
  emulator_command quit || true
  wait "$EMU_PID" 2>/dev/null || true
}

# Configures and builds examples/minimal-host against the installed SDK (find_package(DidiSDK)
# through CMAKE_PREFIX_PATH), runs it against the installed emulator and checks that its write
# reached the server.
check_example_host() {  # prefix, source dir, work dir
  local prefix="$1" src="$2" work="$3" out="$3/minimal-host.out"
  cmake -S "$src/examples/minimal-host" -B "$work/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/example-configure.log" 2>&1 ||
    { cat "$work/example-configure.log" >&2; fail "the example host does not configure"; return 1; }
  cmake --build "$work/example" >"$work/example-build.log" 2>&1 ||
    { cat "$work/example-build.log" >&2; fail "the example host does not build"; return 1; }
  echo "ok: examples/minimal-host builds against $prefix"

  start_emulator "$prefix/bin/cg3-emulator" "$work" || return 1
  local status=0
  (cd "$work" && timeout 120 "$work/example/minimal-host" 127.0.0.1 "$EMU_PORT" 5807 \
    >"$out" 2>"$work/minimal-host.stderr") || status=$?
  emulator_command projects
  local projects="$EMU_ANSWER"
  stop_emulator
  cat "$out"
  [ "$status" -eq 0 ] || { cat "$work/minimal-host.stderr" >&2; fail "minimal-host exited with $status"; return 1; }
  grep -q '^CG3Project Lower_Third ' "$out" || fail "minimal-host printed no attribute table" || return 1
  grep -q '^wrote CG3Text ' "$out" || fail "minimal-host wrote no attribute" || return 1
  [[ $projects == *'"text":"Hello from minimal-host"'* ]] ||
    fail "the emulator never got the text minimal-host wrote" || return 1
  echo "ok: minimal-host drove the plug-in against the emulator (table printed, text written)"
}

# A Qt host outside the tree: finds DidiSDK::didi_qt with find_package(DidiSDK), installs the
# installed QtMainThreadExecutor and sees a main-thread task of the SDK run on Qt's GUI thread.
check_qt_host() {  # prefix, work dir
  local prefix="$1" work="$2" dir="$2/qt-host"
  mkdir -p "$dir"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(qt_host LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(DidiSDK 1 REQUIRED)
add_executable(qt-host main.cpp)
target_link_libraries(qt-host PRIVATE DidiSDK::didi_qt)
CMAKE
  cat >"$dir/main.cpp" <<'CPP'
#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "platform/MainThread.h"
#include "qt/QtMainThreadExecutor.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool onGuiThread = false;
  {
    QtMainThreadExecutor mainThread;
    didi::asyncMain([&] {
      onGuiThread = QThread::currentThread() == app.thread();
      app.quit();
    });
    app.exec();
  }
  std::printf("main-thread task on the GUI thread: %s\n", onGuiThread ? "yes" : "no");
  return onGuiThread ? 0 : 1;
}
CPP
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; fail "the Qt host does not configure"; return 1; }
  cmake --build "$dir/build" >"$dir/build.log" 2>&1 ||
    { cat "$dir/build.log" >&2; fail "the Qt host does not build"; return 1; }
  timeout 60 env QT_QPA_PLATFORM=offscreen "$dir/build/qt-host" ||
    fail "the Qt host's main-thread task did not run on its GUI thread" || return 1
  echo "ok: a Qt host builds with DidiSDK::didi_qt and runs the SDK's main thread on Qt's"
}

# didi-host of the tree: --version, then --demo --json (its own emulator, in process) from a
# folder outside any source tree, with a bare environment: it must find its bundle, list the
# table, report the plug-in's version and pass a text write through.
check_host_demo() {  # didi-host, version, work dir
  local host="$1" version="$2" work="$3"
  local said
  said=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" "$host" --version) ||
    fail "didi-host --version failed" || return 1
  [ "$said" = "didi-host $version" ] || fail "didi-host --version said '$said'" || return 1
  echo "ok: $said"

  coproc HOST {
    cd "$work" && exec env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work/config" \
      QT_QPA_PLATFORM=offscreen timeout 120 "$host" --demo --json 2>"$work/didi-host.stderr"
  }
  local pid=$HOST_PID in=${HOST[1]} outfd=${HOST[0]} line deadline=$((SECONDS + 60))
  local table=0 versionOk=0 changed=0 asked=0
  while [ "$SECONDS" -lt "$deadline" ]; do
    IFS= read -r -t "$((deadline - SECONDS))" line <&"$outfd" || break
    case "$line" in
      *'"event":"attributesChanged"'*)
        [ "$table" -eq 1 ] || echo '{"cmd":"attributes","id":"table"}' >&"$in" ;;
      *'"id":"table"'*)
        if [ "$table" -eq 0 ] && [[ $line == *'"CG3Text Lower_Third Name"'* ]]; then
          table=1
          echo '{"cmd":"version","id":"version"}' >&"$in"
          echo '{"cmd":"set","name":"CG3Text Lower_Third Name","value":"Smoke","id":"set"}' >&"$in"
          asked=1
        fi ;;
      *'"id":"version"'*)
        [[ $line == *"\"pluginVersionString\":\"$version\""* ]] && versionOk=1 ;;
      *'"event":"attributeChanged"'*'"value":"Smoke"'*)
        changed=1 ;;
    esac
    if [ "$table" -eq 1 ] && [ "$versionOk" -eq 1 ] && [ "$changed" -eq 1 ]; then break; fi
  done
  if [ "$asked" -eq 1 ]; then echo '{"cmd":"quit"}' >&"$in"; fi
  exec {in}>&-
  local status=0
  wait "$pid" || status=$?
  if [ "$table" -ne 1 ] || [ "$versionOk" -ne 1 ] || [ "$changed" -ne 1 ] || [ "$status" -ne 0 ]; then
    cat "$work/didi-host.stderr" >&2
    fail "didi-host --demo: table=$table version=$versionOk write=$changed exit=$status"
    return 1
  fi
  echo "ok: didi-host --demo found its bundle, listed the table, version $version, wrote a text"
}
