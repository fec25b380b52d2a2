#!/usr/bin/env bash
# Installs BUILD into a temporary prefix and builds and runs the two host
# programs against it. Usage: install_hosts.sh BUILD_DIR HERE CXX [FLAGS]
set -euo pipefail
build="$1"; here="$2"; cxx="$3"; flags="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir="$prefix/lib"
[ -d "$prefix/lib64" ] && libdir="$prefix/lib64"
for f in include/QZLanyx.h "${libdir#$prefix/}/libQZLanyx.so" "${libdir#$prefix/}/QZDependCom" \
         "${libdir#$prefix/}/cmake/QZLanyx/QZLanyxConfig.cmake" "${libdir#$prefix/}/pkgconfig/qzlanyx.pc"; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
soname="$(objdump -p "$libdir/libQZLanyx.so" | awk '/SONAME/ {print $2}')"
[ "$soname" = "libQZLanyx.so.1" ] || { echo "unexpected SONAME: $soname" >&2; exit 1; }
[ -e "$libdir/$soname" ] || { echo "missing $soname" >&2; exit 1; }

# Host 1: CMake package.
cmake -S "$here/host_cmake" -B "$work/host_cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/host_cmake" >/dev/null
"$work/host_cmake/lanyx_host_cmake"

# Host 2: pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cxx" $flags "$here/host_pkgconfig/main.cpp" -o "$work/lanyx_host_pkgconfig" \
  $(pkg-config --cflags --libs qzlanyx) -Wl,-rpath,"$libdir"
"$work/lanyx_host_pkgconfig"
echo "both host programs ran"
