#!/usr/bin/env bash
# Builds the normal configuration and measures the reader: the Google Benchmark suite, then the
# corpus runner on the image corpus and on the scene set (decode times are taken in process,
# around the plug-in's Decode call only).
#   CORPUS=DIR        the image corpus (default ../shared/corpus beside the repository)
#   BENCH_ARGS=...    extra arguments for dm_bench (e.g. --benchmark_filter=Decode)
#   RUN_ARGS=...      extra arguments for dmrun (e.g. --tsv, or --scenes=clean,rotated)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
corpus=${CORPUS:-../shared/corpus}
if [ -z "${CORPUS:-}" ] && [ ! -d "$corpus" ]; then
  # A linked worktree: the corpus sits beside the main checkout.
  common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  if [ -n "$common" ] && [ -d "$common/../../shared/corpus" ]; then
    corpus=$(cd "$common/../../shared/corpus" && pwd)
  fi
fi
jobs=${JOBS:-$(nproc)}

cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$jobs"

echo "== benchmarks"
if [ -x build/normal/dm_bench ]; then
  # Medians over repetitions are what the figures quote.
  # shellcheck disable=SC2086
  build/normal/dm_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    ${BENCH_ARGS:-}
else
  echo "bench: build/normal/dm_bench was not built (no bench/*.cpp or no Google Benchmark)"
fi

echo "== corpus"
if [ -d "$corpus" ]; then
  # shellcheck disable=SC2086
  build/normal/tools/dmrun ${RUN_ARGS:-} "$corpus"
else
  echo "bench: no corpus at $corpus (set CORPUS=DIR)"
fi

echo "== scene set"
# shellcheck disable=SC2086
build/normal/tools/dmrun ${RUN_ARGS:-} --scenes
