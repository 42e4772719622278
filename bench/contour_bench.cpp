// The contour stage on images without a symbol, where it must stay cheap: grey noise, dense
// text, a checkerboard, many small squares and black-and-white speckle (pattern 0 to 4) at 1 and
// 16 megapixels, with a reader that reads
// nothing, so each figure is the stage's own cost (binarisation, components of both polarities
// on four maps, quadrilaterals for the shortlisted ones) and the reader calls it would make.
// Also one scene with a symbol for comparison. Counters: quads, the quadrilaterals handed to the
// reader; cap, the candidate cap of the image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "contour/contour.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace {

using dm::testkit::Rng;

int gQuads = 0;

int ReadsNothing(const dm::GrayView&, const dm::QuadF&, bool, dm::ContourSymbol*) {
  ++gQuads;
  return dm::ERR_NOT_FOUND;
}

enum class Pattern { Noise, Text, Checker, Squares, Speckle };

std::vector<std::uint8_t> MakeImage(Pattern pattern, int width, int height) {
  Rng rng(0xc0a7u + static_cast<unsigned>(pattern));
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height, 230);
  auto fill = [&](int x0, int y0, int w, int h, std::uint8_t v) {
    for (int y = y0; y < y0 + h && y < height; ++y) {
      for (int x = x0; x < x0 + w && x < width; ++x) {
        px[static_cast<std::size_t>(y) * width + x] = v;
      }
    }
  };
  switch (pattern) {
    case Pattern::Noise:
      for (std::uint8_t& v : px) {
        v = static_cast<std::uint8_t>(rng.Below(256));
      }
      break;
    case Pattern::Text:
      // Lines of 14-pixel glyphs made of random strokes.
      for (int line = 2; line + 16 < height; line += 19) {
        for (int x = 2; x + 10 < width; x += 12) {
          if (rng.Chance(0.15)) {
            continue;
          }
          for (int stroke = 0; stroke < 3; ++stroke) {
            if (rng.Chance(0.5)) {
              fill(x + rng.Below(8), line, 2, 14, 25);
            } else {
              fill(x, line + rng.Below(12), 9, 2, 25);
            }
          }
        }
      }
      break;
    case Pattern::Checker:
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          px[static_cast<std::size_t>(y) * width + x] = ((x / 5 + y / 5) % 2) ? 20 : 230;
        }
      }
      break;
    case Pattern::Speckle:
      // Ink and paper at random, half and half: edges everywhere, the most components.
      for (std::uint8_t& v : px) {
        v = rng.Chance(0.5) ? 30 : 220;
      }
      break;
    case Pattern::Squares:
      for (int y = 12; y + 12 < height; y += 24) {
        for (int x = 12; x + 12 < width; x += 24) {
          fill(x, y, 12, 12, 20);
        }
      }
      break;
  }
  return px;
}

void RunStage(benchmark::State& state, std::vector<std::uint8_t>& px, int width, int height) {
  dm::GrayView view{px.data(), width, height, width};
  dm::ContourSymbol symbol;
  for (auto _ : state) {
    gQuads = 0;
    int count = 0;
    benchmark::DoNotOptimize(dm::DecodeByContoursWith(view, ReadsNothing, 1, &symbol, &count));
  }
  state.counters["quads"] = gQuads;
  state.counters["cap"] = dm::ContourCandidateCap(width, height);
  state.counters["MP"] = static_cast<double>(width) * height / 1e6;
}

void BM_ContourNothingToRead(benchmark::State& state) {
  const auto pattern = static_cast<Pattern>(state.range(0));
  const int side = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> px = MakeImage(pattern, side, side);
  RunStage(state, px, side, side);
}
BENCHMARK(BM_ContourNothingToRead)
    ->ArgNames({"pattern", "side"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1024, 4096}})
    ->Unit(benchmark::kMillisecond);

// The stage as the decoder runs it, with the quad reader, on the whole-decode worst cases whose
// time goes to the third stage: tiled symbols damaged beyond correction (perfect finders), Ls
// nested about a corner, solid squares, a coarse checkerboard and dense text. Counters: reads,
// the quad reader's calls; work_per_px, the grey samples it reported per pixel; s_per_MP, the
// stage's seconds per megapixel.
enum class Hostile { Damaged6, NestedL8, Squares24, Checker16, Text10 };

std::vector<std::uint8_t> MakeHostile(Hostile kind, int width, int height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height, 230);
  auto fill = [&](int x0, int y0, int w, int h, std::uint8_t v) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
        px[static_cast<std::size_t>(y) * width + x] = v;
      }
    }
  };
  switch (kind) {
    case Hostile::Damaged6: {
      dm::testkit::Modules symbol;
      if (!dm::testkit::EncodeText("WORSTCASE-DAMAGED-0123456789", dm::testkit::Scheme::Ascii,
                                   &symbol, 24, 24)) {
        break;
      }
      std::vector<int> positions;
      for (int i = 0; i < dm::testkit::SymbolTotalCodewords(24, 24); i += 2) {
        positions.push_back(i);
      }
      dm::testkit::CorruptCodewords(&symbol, positions);
      dm::testkit::SceneParams params;
      params.moduleSize = 6;
      params.quietZone = 3.0;
      dm::testkit::Scene scene;
      if (!dm::testkit::RenderScene(symbol, params, &scene)) {
        break;
      }
      const dm::testkit::GreyImage& tile = scene.image;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          px[static_cast<std::size_t>(y) * width + x] = tile.at(x % tile.width, y % tile.height);
        }
      }
      break;
    }
    case Hostile::NestedL8:
      for (int k = 0; (2 * k + 1) * 8 < std::min(width, height); ++k) {
        const int inset = 2 * k * 8;
        fill(inset, 0, 8, height - inset, 20);
        fill(inset, height - inset - 8, width - inset, 8, 20);
      }
      break;
    case Hostile::Squares24:
      for (int y = 24; y + 24 < height; y += 48) {
        for (int x = 24; x + 24 < width; x += 48) {
          fill(x, y, 24, 24, 20);
        }
      }
      break;
    case Hostile::Checker16:
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          px[static_cast<std::size_t>(y) * width + x] = ((x / 16 + y / 16) % 2) ? 20 : 230;
        }
      }
      break;
    case Hostile::Text10: {
      Rng rng(0x7e47u);
      for (int line = 2; line + 14 < height; line += 13) {
        for (int x = 2; x + 6 < width; x += 8) {
          if (rng.Chance(0.15)) {
            continue;
          }
          for (int stroke = 0; stroke < 3; ++stroke) {
            if (rng.Chance(0.5)) {
              fill(x + rng.Below(6), line, 1, 10, 25);
            } else {
              fill(x, line + rng.Below(10), 6, 1, 25);
            }
          }
        }
      }
      break;
    }
  }
  return px;
}

int gReads = 0;
std::int64_t gWork = 0;

int CountedReadQuad(const dm::GrayView& view, const dm::QuadF& quad, bool lightOnDark,
                    dm::ContourSymbol* out, std::int64_t* work, std::int64_t limit) {
  ++gReads;
  const std::int64_t before = *work;
  const int status = dm::ReadQuadCounted(view, quad, lightOnDark, out, work, limit);
  gWork += *work - before;
  return status;
}

void BM_ContourHostile(benchmark::State& state) {
  const auto kind = static_cast<Hostile>(state.range(0));
  const int side = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> px = MakeHostile(kind, side, side);
  dm::GrayView view{px.data(), side, side, side};
  dm::ContourSymbol symbols[1];
  for (auto _ : state) {
    gReads = 0;
    gWork = 0;
    int count = 0;
    benchmark::DoNotOptimize(
        dm::DecodeByContoursCounted(view, CountedReadQuad, dm::ContourOptions{}, symbols, &count));
    dm::ReleaseContourSymbols(symbols, count);
  }
  state.counters["reads"] = gReads;
  state.counters["work_per_px"] = static_cast<double>(gWork) / (static_cast<double>(side) * side);
  state.counters["s_per_MP"] = benchmark::Counter(
      static_cast<double>(side) * side / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ContourHostile)
    ->ArgNames({"pattern", "side"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1024, 2048, 4096}})
    ->Unit(benchmark::kMillisecond);

void BM_ContourSymbolScene(benchmark::State& state) {
  dm::testkit::Modules m;
  dm::testkit::EncodeText("contour stage benchmark", dm::testkit::Scheme::Ascii, &m, 26, 26);
  dm::testkit::SceneParams p;
  p.moduleSize = 6.0;
  p.angleDegrees = 20.0;
  p.width = 1024;
  p.height = 1024;
  p.blurSigma = 0.6;
  p.noiseSigma = 3.0;
  dm::testkit::Scene scene;
  if (!dm::testkit::RenderScene(m, p, &scene)) {
    state.SkipWithError("scene");
    return;
  }
  RunStage(state, scene.image.pixels, scene.image.width, scene.image.height);
}
BENCHMARK(BM_ContourSymbolScene)->Unit(benchmark::kMillisecond);

}  // namespace
