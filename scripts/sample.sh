#!/usr/bin/env bash
# Decodes the bundled sample image with dmread and prints its text, building dmread in the
# normal configuration (build/normal, shared with scripts/test.sh) first when needed. Extra
# arguments go to dmread, e.g. scripts/sample.sh --json.
set -euo pipefail
cd "$(dirname "$0")/.."
run_quietly() {
  local log
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" >&2
    echo "sample: '$*' failed (scripts/setup.sh names any missing package)" >&2
    exit 2
  fi
}
if [ ! -f build/normal/build.ninja ]; then
  run_quietly cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
run_quietly cmake --build build/normal --target dmread
exec build/normal/tools/dmread "$@" samples/sample.png
