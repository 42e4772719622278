#!/usr/bin/env bash
# Builds everything and runs every test in each configuration:
#   build/normal  the ordinary build (g++), with tools and benchmarks
#   build/asan    AddressSanitizer + UndefinedBehaviorSanitizer (clang)
#   build/tsan    the reader's tests under ThreadSanitizer (clang)
#   build/m32     a 32-bit build (-m32), proving the binary record layouts
#   build/mingw   the Windows DLL cross-built with MinGW, checked for its single export
#   build/fuzz    the libFuzzer targets, each run for a few seconds on its seeds
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-$(nproc)}

configure_and_test() {
  local dir=$1
  shift
  cmake -S . -B "build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "build/$dir" -j "$jobs"
  (cd "build/$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build"
configure_and_test normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== installed tree"
scripts/check_install.sh build/normal
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  configure_and_test asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DDM_SANITIZE=ON -DDM_BENCH=OFF
echo "== thread sanitizer: the reader from many threads at once"
cmake -S . -B build/tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_TSAN=ON -DDM_BENCH=OFF -DDM_TOOLS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target test_reader
TSAN_OPTIONS=halt_on_error=1 build/tsan/test_reader
echo "== 32-bit build"
configure_and_test m32 -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DDM_TOOLS=OFF -DDM_BENCH=OFF \
  -DDM_BUILD_GTEST=ON
echo "== Windows DLL"
cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DDM_PLUGIN_ONLY=ON >/dev/null
cmake --build build/mingw -j "$jobs"
scripts/check_exports.sh build/mingw/datamatrix2d.dll
echo "== fuzz smoke"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_FUZZ=ON -DDM_TESTS=OFF -DDM_BENCH=OFF -DDM_TOOLS=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
for src in fuzz/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  seeds=fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  ./build/fuzz/"$name" -max_total_time="${FUZZ_SECONDS:-10}" -print_final_stats=1 "$work" \
    2>"build/fuzz/$name.log" || { tail -40 "build/fuzz/$name.log"; exit 1; }
  rm -rf "$work"
  echo "fuzz $name: $(grep -E 'stat::number_of_executed_units' "build/fuzz/$name.log" | awk '{print $2}') runs"
done
echo "== all configurations passed"
