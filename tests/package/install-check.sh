#!/usr/bin/env bash
# `cmake --install` of a release build into a throw-away prefix, checked as a host developer
# would use it: nothing points back into the build or source tree, the installed headers stand on
# their own, examples/minimal-host builds with find_package(DidiSDK) and drives the installed
# bundle against the installed emulator, and the installed didi-host runs its demo.
#
#   tests/package/install-check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
. "$src/tests/package/checks.sh"

version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/generated/DidiSDKConfigVersion.cmake")
[ -n "$version" ] || fail "no project version in $build"

work=$(mktemp -d "${TMPDIR:-/tmp}/didi-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# Stripped, as packages are: what remains in the binaries is what the code itself holds.
cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log"
echo "ok: installed into $prefix"

for f in lib/libdidi_sdk.so include/didi/host/PluginLoader.h lib/cmake/DidiSDK/DidiSDKConfig.cmake \
  lib/cmake/DidiSDK/DidiSDKConfigVersion.cmake share/didi/plugins/VerantoCG3.plugin/Info.json \
  include/didi/qt/QtMainThreadExecutor.h lib/libdidi_qt.a bin/didi-host bin/cg3-emulator; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# The bundle is installed whole: every file of the built bundle is there.
(cd "$build/VerantoCG3.plugin" && find . -type f) | while IFS= read -r f; do
  [ -f "$prefix/share/didi/plugins/VerantoCG3.plugin/$f" ] || fail "bundle file $f is not installed"
done
echo "ok: SDK, headers, CMake package, the whole bundle and the tools are installed"

check_runpaths "$prefix"
check_no_tree_paths "$prefix" "$build" "$src"
check_headers_alone "$prefix/include/didi" "$work"
check_host_demo "$prefix/bin/didi-host" "$version" "$work"
check_example_host "$prefix" "$src" "$work"
check_qt_host "$prefix" "$work"
echo "install check: all passed"
