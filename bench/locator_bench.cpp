// LocateCandidates on 640 x 480 scenes: one symbol on plain paper, one among clutter, and a
// crafted image of nested L shapes, where every vertical arm pairs with every horizontal one
// (the candidates grow with the square of the number of shapes).
//   build/dm_bench --benchmark_filter=Locate --benchmark_repetitions=10
//                  --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "locator/locator.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace {

// Feeds finished 640 x 480 pictures to one shared loop that times the locator alone. The two
// rendered scenes are function-level statics, built on first use and kept for later runs, while
// the nested shapes are rebuilt on each run because their number is an argument. Rows are packed,
// so the width also serves as the stride. The loop reuses one edge map and one record list across
// its iterations.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The seed and geometry are fixed, so two pictures differ only by their clutter. A failure aborts
// the program, since there would be no picture to time.
Picture RenderSymbol(int clutter) {
  dm::testkit::Modules modules;
  if (!dm::testkit::EncodeText("LOCATOR BENCHMARK 0123456789", dm::testkit::Scheme::Ascii,
                               &modules)) {
    std::fprintf(stderr, "locator_bench: cannot encode the symbol\n");
    std::abort();
  }
  dm::testkit::SceneParams params;
  params.width = 640;
  params.height = 480;
  params.moduleSize = 5.0;
  params.angleDegrees = 17.0;
  params.quietZone = 3.0;
  params.margin = 20.0;
  params.blurSigma = 0.5;
  params.noiseSigma = 2.0;
  params.clutter = clutter;
  params.seed = 7;
  dm::testkit::Scene scene;
  std::string error;
  if (!dm::testkit::RenderScene(modules, params, &scene, &error)) {
    std::fprintf(stderr, "locator_bench: %s\n", error.c_str());
    std::abort();
  }
  return Picture{scene.image.width, scene.image.height, std::move(scene.image.pixels)};
}

// `count` dark L-shaped bars of 4 pixels nested into each other, 200 / count pixels apart,
// blurred a little so that the edge magnitudes vary as in a photograph.
Picture NestedLs(int count) {
  Picture p{640, 480, std::vector<std::uint8_t>(640 * 480, 220)};
  // Leaves a gap of spacing - 4 pixels between bars: 25 shapes are 8 apart with gaps of 4. Above
  // 40 shapes the integer quotient drops to 4 or less and the bars touch. The count must not be
  // zero.
  const int spacing = 200 / count;
  const int bar = 4;
  for (int k = 0; k < count; ++k) {
    const int x0 = 40 + spacing * k;
    const int y1 = 440 - spacing * k;
    for (int y = 40; y < y1; ++y) {
      for (int x = x0; x < x0 + bar; ++x) {
        p.pixels[y * 640 + x] = 30;
      }
    }
    for (int y = y1 - bar; y < y1; ++y) {
      for (int x = x0; x < 600; ++x) {
        p.pixels[y * 640 + x] = 30;
      }
    }
  }
  // The sums read the unblurred pixels and write to this copy, so no result feeds into the next
  // one; the one-pixel border keeps its original values.
  std::vector<std::uint8_t> blurred = p.pixels;
  for (int y = 1; y < 479; ++y) {
    for (int x = 1; x < 639; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          sum += p.pixels[(y + dy) * 640 + x + dx] * (dx == 0 && dy == 0 ? 4 : 1);
        }
      }
      // The weights add up to 8 + 4 = 12. Paper beside a long vertical bar gives (3 * 30 + 5 * 220
      // + 4 * 220) / 12 = 172, and the bar's own outer column 77.
      blurred[y * 640 + x] = static_cast<std::uint8_t>(sum / 12);
    }
  }
  p.pixels = blurred;
  return p;
}

void Locate(benchmark::State& state, const Picture& picture) {
  std::vector<std::uint8_t> edgeMap(picture.pixels.size());
  dm::RecordArray list{};
  if (!dm::RecordArrayInit(&list, static_cast<int>(sizeof(dm::SymbolCandidate)))) {
    state.SkipWithError("no memory");
    return;
  }
  int count = 0;
  for (auto _ : state) {
    // Without this the candidates of earlier iterations would pile up in the list and in the
    // reported count.
    dm::RecordArrayClear(&list);
    const int status = dm::LocateCandidates(picture.pixels.data(), picture.width, picture.height,
                                            picture.width, &list, edgeMap.data());
    benchmark::DoNotOptimize(status);
    count = list.count;
  }
  state.counters["candidates"] = count;
  dm::RecordArrayRelease(&list);
}

void BM_LocateOneSymbol(benchmark::State& state) {
  static const Picture picture = RenderSymbol(0);
  Locate(state, picture);
}

void BM_LocateCluttered(benchmark::State& state) {
  static const Picture picture = RenderSymbol(40);
  Locate(state, picture);
}

void BM_LocateNestedLs(benchmark::State& state) {
  const Picture picture = NestedLs(static_cast<int>(state.range(0)));
  Locate(state, picture);
}

BENCHMARK(BM_LocateOneSymbol)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateCluttered)->Unit(benchmark::kMillisecond);
// These counts divide 200 exactly, for spacings of 20, 10 and 8 pixels; going from 10 to 20 shapes
// raises the arm pairs from 100 to 400.
BENCHMARK(BM_LocateNestedLs)->Arg(10)->Arg(20)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
