// The hot primitives every stage leans on: the walk, sampling along it, the histogram of a
// camera frame and the perspective solve.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/greystats.h"
#include "foundation/linewalk.h"
#include "foundation/perspective.h"

namespace dm {
namespace {

// Each benchmark prepares its input before the timed loop and repeats a single library call inside
// it, with output buffers that are allocated once and reused. The image cases share one frame size
// with tightly packed rows, so the width is also passed as the stride. Return values go to
// DoNotOptimize, and ClobberMemory makes the compiler treat what was written to the buffers as
// observed.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::vector<uint8> Frame() {
  std::vector<uint8> img(static_cast<size_t>(kWidth) * kHeight);
  std::uint32_t s = 1;
  for (uint8& v : img) {
    // Unsigned arithmetic wraps modulo 2^32, so each run gets the same pixels. The top byte is
    // used because the low bits of such a generator repeat after short periods. The first step
    // gives 1664525 + 1013904223 = 1015568748, whose top byte is 60.
    s = s * 1664525u + 1013904223u;
    v = static_cast<uint8>(s >> 24);
  }
  return img;
}

// A 1000-point x-major line with an irregular minor step.
void BM_WalkLine1000(benchmark::State& state) {
  std::vector<Point> points(1000);
  for (auto _ : state) {
    // x runs from 3 to 1002 inclusive, 1000 points, which exactly fills the buffer. y moves 373
    // over 999 steps; the two share no factor, so the step pattern does not repeat along the line.
    benchmark::DoNotOptimize(WalkLine(3, 7, 1002, 380, points.data(), 0, 1000));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WalkLine1000);

// The frame's diagonal, 640 points, partly leaving the image at the far end.
void BM_SampleLine(benchmark::State& state) {
  const std::vector<uint8> img = Frame();
  std::vector<uint8> values(1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SampleLine(img.data(), kWidth, kHeight, kWidth, 0, 0, 700, 520,
                                        values.data(), 0, 1000, 255));
    benchmark::ClobberMemory();
  }
  // x runs from 0 to 700 inclusive, 701 points; those from x = 640 on lie past the right edge.
  state.SetItemsProcessed(state.iterations() * 701);
}
BENCHMARK(BM_SampleLine);

void BM_SampleLineWithPoints(benchmark::State& state) {
  const std::vector<uint8> img = Frame();
  std::vector<uint8> values(1000);
  std::vector<Point> points(1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SampleLineWithPoints(img.data(), kWidth, kHeight, kWidth, 0, 0, 700,
                                                  520, points.data(), values.data(), 0, 1000, 255));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 701);
}
BENCHMARK(BM_SampleLineWithPoints);

void BM_GrayHistogram640x480(benchmark::State& state) {
  const std::vector<uint8> img = Frame();
  int counts[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(GrayHistogram(img.data(), kWidth, kHeight, kWidth, counts));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GrayHistogram640x480);

// A flat frame: every pixel hits the same counter.
void BM_GrayHistogram640x480Flat(benchmark::State& state) {
  // With one grey value, a plain counting loop has to wait for its previous store at each
  // increment.
  const std::vector<uint8> img(static_cast<size_t>(kWidth) * kHeight, 128);
  int counts[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(GrayHistogram(img.data(), kWidth, kHeight, kWidth, counts));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GrayHistogram640x480Flat);

void BM_OtsuThreshold(benchmark::State& state) {
  const std::vector<uint8> img = Frame();
  int counts[256];
  // Counted once outside the loop, so that only the threshold search is timed.
  GrayHistogram(img.data(), kWidth, kHeight, kWidth, counts);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OtsuThreshold(counts, kWidth * kHeight, nullptr, nullptr));
  }
}
BENCHMARK(BM_OtsuThreshold);

void BM_SolvePerspective(benchmark::State& state) {
  const Point grid[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  // Corner i here belongs to corner i of the grid, so the two arrays must keep the same order. The
  // top side (289, 24) and the bottom side (293, 23) are not parallel, so the mapping is not
  // merely affine.
  const Point seen[4] = {{113, 97}, {402, 121}, {389, 433}, {96, 410}};
  PerspectiveCoeffs h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SolvePerspective(seen, grid, &h));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SolvePerspective);

}  // namespace
}  // namespace dm
