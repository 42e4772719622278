#!/usr/bin/env bash
# Installs what the build and the tests need beyond a fresh machine of this kind (Debian 12 with
# g++, clang, cmake, ninja, GoogleTest, Google Benchmark, libpng and libjpeg): the 32-bit
# multilib toolchain, the MinGW cross compiler for the Windows DLL, and clang's sanitizer and
# fuzzer runtime, and Debian's Python with what the Python package's build and tests use (pybind11,
# numpy, PIL, pytest, Dask). As root it installs them with apt-get; otherwise it names what is
# missing.
set -euo pipefail
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake ninja-build g++ clang libgtest-dev libbenchmark-dev libpng-dev libjpeg-dev \
           g++-multilib g++-mingw-w64-i686 libclang-rt-14-dev pkg-config \
           python3-dev python3-venv python3-setuptools python3-wheel pybind11-dev python3-numpy \
           python3-pil python3-pytest python3-dask python3-distributed; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${need[@]}" >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${need[@]}" >/dev/null; }
else
  echo "setup: missing packages; install them with: sudo apt-get install ${need[*]}" >&2
  exit 1
fi
