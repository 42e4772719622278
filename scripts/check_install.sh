#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds two small programs against the installed
# tree, one with find_package and one with pkg-config, then runs both on the bundled sample.
# Usage: check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$(cat samples/sample.txt)

cmake -S tests/install/cmake_consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
got=$("$work/cmake/consumer" samples/sample.pgm)
[ "$got" = "$expected" ] || { echo "check_install: find_package consumer printed '$got'" >&2; exit 1; }

PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists datamatrix2d
cc -o "$work/pc_consumer" tests/install/pkgconfig_consumer/main.c \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs datamatrix2d) \
  -Wl,-rpath,"$prefix/lib"
got=$("$work/pc_consumer" samples/sample.pgm)
[ "$got" = "$expected" ] || { echo "check_install: pkg-config consumer printed '$got'" >&2; exit 1; }

got=$("$prefix/bin/dmread" samples/sample.png)
[ "$got" = "$expected" ] || { echo "check_install: installed dmread printed '$got'" >&2; exit 1; }
echo "check_install: find_package and pkg-config consumers and the installed dmread read the sample"
