// Reading one located quadrilateral with the contour stage's ReadQuad: symbols of three sizes
// (the quadrilateral a third of a module off the outline), and the cost of turning down
// quadrilaterals that hold no symbol (noise, paper), which a stage meets far more often.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "contour/quad_reader.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace {

// Pairs an image with the quadrilateral to read in it, and runs each pair through one loop that
// frees what a successful read returns and reports the share of successes. The pairs are
// function-level statics, built once before timing and kept for later runs. The view points into
// the scene's own pixels, so the scene has to outlive the loop. The noise and paper cases bypass
// the renderer and set pixels and corners directly.
struct QuadScene {
  dm::testkit::Scene scene;
  dm::QuadF quad{};
};

QuadScene MakeQuadScene(int side, double moduleSize, double bend) {
  QuadScene q;
  std::string text;
  // Stops one letter short of the data capacity. An ASCII letter takes one codeword, so a 24 x 24
  // symbol with 36 data codewords gets 35 letters. Steps of 7 modulo 26 give A, H, O, V, C and so
  // on, through all 26 letters before repeating.
  for (int i = 0; static_cast<int>(text.size()) + 1 < dm::testkit::SymbolDataCodewords(side, side);
       ++i) {
    text.push_back(static_cast<char>('A' + (i * 7) % 26));
  }
  dm::testkit::Modules symbol;
  dm::testkit::EncodeText(text, dm::testkit::Scheme::Ascii, &symbol, side, side);
  dm::testkit::SceneParams p;
  p.moduleSize = moduleSize;
  p.angleDegrees = 21.0;
  p.bendDegrees = bend;
  p.blurSigma = 0.5;
  p.noiseSigma = 2.0;
  p.quietZone = 3.0;
  dm::testkit::RenderScene(symbol, p, &q.scene);
  for (int i = 0; i < 4; ++i) {
    // The signs differ by corner: (-, -), (+, -), (-, +), (+, +), so the quadrilateral is
    // distorted and not just shifted. With 4-pixel modules the offset is 1.32 pixels on each axis.
    q.quad.x[i] = q.scene.corners[i].x + 0.33 * moduleSize * (i % 2 ? 1 : -1);
    q.quad.y[i] = q.scene.corners[i].y + 0.33 * moduleSize * (i < 2 ? -1 : 1);
  }
  return q;
}

void RunReadQuad(benchmark::State& state, QuadScene& q) {
  dm::GrayView view{q.scene.image.pixels.data(), q.scene.image.width, q.scene.image.height,
                    q.scene.image.width};
  int found = 0;
  for (auto _ : state) {
    dm::ContourSymbol symbol{};
    const int status = dm::ReadQuad(view, q.quad, false, &symbol);
    if (status == dm::OK) {
      ++found;
      // A successful read passes ownership of both buffers to the caller.
      dm::DmFree(symbol.text);
      dm::DmFree(symbol.modules);
    }
    benchmark::DoNotOptimize(status);
  }
  // Averaged over the iterations: 1 means that each read succeeded, 0 that none did, which is the
  // expected figure for noise and paper.
  state.counters["read"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}

void BM_ReadQuad24(benchmark::State& state) {
  static QuadScene q = MakeQuadScene(24, 4.0, 0.0);
  RunReadQuad(state, q);
}
BENCHMARK(BM_ReadQuad24)->Unit(benchmark::kMillisecond);

void BM_ReadQuad64Bent(benchmark::State& state) {
  static QuadScene q = MakeQuadScene(64, 3.0, 30.0);
  RunReadQuad(state, q);
}
BENCHMARK(BM_ReadQuad64Bent)->Unit(benchmark::kMillisecond);

void BM_ReadQuad144(benchmark::State& state) {
  // 144 modules of 2 pixels make a side of 288 pixels, against 24 * 4 = 96 for the smallest
  // symbol.
  static QuadScene q = MakeQuadScene(144, 2.0, 0.0);
  RunReadQuad(state, q);
}
BENCHMARK(BM_ReadQuad144)->Unit(benchmark::kMillisecond);

// A 400 x 400 quadrilateral over uniform noise, and over blank paper.
void BM_ReadQuadRejectNoise(benchmark::State& state) {
  static QuadScene q = [] {
    QuadScene n;
    n.scene.image.width = 440;
    n.scene.image.height = 440;
    n.scene.image.pixels.resize(440 * 440);
    dm::testkit::Rng rng(9);
    for (auto& p : n.scene.image.pixels) {
      p = static_cast<std::uint8_t>(rng.Below(256));
    }
    // The four x values come first, then the four y values: (20, 20), (420, 20), (420, 420), (20,
    // 420), leaving a 20-pixel margin inside the image.
    n.quad = dm::QuadF{{20, 420, 420, 20}, {20, 20, 420, 420}};
    return n;
  }();
  RunReadQuad(state, q);
}
BENCHMARK(BM_ReadQuadRejectNoise)->Unit(benchmark::kMillisecond);

void BM_ReadQuadRejectPaper(benchmark::State& state) {
  static QuadScene q = [] {
    QuadScene n;
    n.scene.image.width = 440;
    n.scene.image.height = 440;
    n.scene.image.pixels.assign(440 * 440, 220);
    n.quad = dm::QuadF{{20, 420, 420, 20}, {20, 20, 420, 420}};
    return n;
  }();
  RunReadQuad(state, q);
}
BENCHMARK(BM_ReadQuadRejectPaper)->Unit(benchmark::kMillisecond);

}  // namespace
