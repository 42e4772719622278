// The heap one decode holds at its peak, in bytes per pixel of the image, at 1 and 16
// megapixels: a readable symbol on plain paper, noise, dense text-like marks and a checkerboard.
// The figure is the high-water mark of the bytes held through the allocation seam during the call
// (the caller's image not counted), so it covers every phase: the locator's maps, the first stage's
// copy of the edge map, the grey copy and the third stage.
//
// Each benchmark reports:
//   peak_B_per_px  the peak bytes held, per pixel
//   locate_B_per_px  the same for the locator alone (LocateCandidates and its edge map)
//   read           1 when the decode returned a symbol
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "plugin/plugin.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace {

using dm::testkit::Rng;

enum class Content { Symbol, Noise, Text, Checker };

std::vector<std::uint8_t> MakeContent(Content content, int width, int height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height, 225);
  Rng rng(0x5c7a7c40u + static_cast<unsigned>(content));
  if (content == Content::Checker) {
    // Squares of 8 pixels: an edge every 8 pixels both ways, the most segments the locator meets.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        px[static_cast<std::size_t>(y) * width + x] = ((x / 8 + y / 8) % 2) != 0 ? 25 : 225;
      }
    }
  } else if (content == Content::Noise) {
    for (std::uint8_t& v : px) {
      v = static_cast<std::uint8_t>(rng.Below(256));
    }
  } else if (content == Content::Text) {
    // Lines of glyphs 24 pixels high made of a few random horizontal and vertical strokes.
    for (int line = 4; line + 30 < height; line += 32) {
      for (int x = 4; x + 18 < width; x += 19) {
        if (rng.Chance(0.15)) {
          continue;
        }
        for (int stroke = 0; stroke < 3; ++stroke) {
          const bool across = rng.Chance(0.5);
          const int x0 = x + rng.Below(14);
          const int y0 = line + rng.Below(20);
          const int w = across ? 4 + rng.Below(12) : 2;
          const int h = across ? 2 : 4 + rng.Below(20);
          for (int y = y0; y < y0 + h && y < line + 24; ++y) {
            for (int xx = x0; xx < x0 + w && xx < x + 16; ++xx) {
              px[static_cast<std::size_t>(y) * width + xx] = 25;
            }
          }
        }
      }
    }
  } else {
    dm::testkit::Modules symbol;
    dm::testkit::SceneParams params;
    params.moduleSize = 14;
    params.quietZone = 4.0;
    params.noiseSigma = 3.0;
    dm::testkit::Scene scene;
    if (dm::testkit::EncodeText("SCRATCH-PEAK-0123456789", dm::testkit::Scheme::Ascii, &symbol, 22,
                                22) &&
        dm::testkit::RenderScene(symbol, params, &scene)) {
      const int x0 = width / 3;
      const int y0 = height / 3;
      for (int y = 0; y < scene.image.height && y0 + y < height; ++y) {
        for (int x = 0; x < scene.image.width && x0 + x < width; ++x) {
          px[static_cast<std::size_t>(y0 + y) * width + x0 + x] = scene.image.at(x, y);
        }
      }
    }
  }
  return px;
}

void BM_Scratch(benchmark::State& state, Content content, int side) {
  const std::vector<std::uint8_t> source = MakeContent(content, side, side);
  double peak = 0;
  bool read = false;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> px = source;  // the decode may binarise its image in place
    state.ResumeTiming();
    ImageDesc image{};
    image.magic = DM2D_IMAGE_MAGIC;
    image.version = DM2D_IMAGE_VERSION;
    image.width = static_cast<std::uint32_t>(side);
    image.height = static_cast<std::uint32_t>(side);
    image.stride = image.width;
    image.pixels = px.data();
    DecodeResult* results = nullptr;
    int count = 0;
    const PluginDescriptor* d = dm::PluginDescriptorRecord();
    dm::DmAllocResetStats();
    const long long before = dm::DmAllocStats().liveBytes;
    const int status = d->Decode(nullptr, nullptr, &image, &results, &count);
    peak = static_cast<double>(dm::DmAllocStats().peakBytes - before);
    read = status == DM2D_OK && count > 0;
    if (status == DM2D_OK) {
      d->ReleaseResults(results, count);
    }
  }
  double locatePeak = 0;
  {
    dm::DmAllocResetStats();
    const long long before = dm::DmAllocStats().liveBytes;
    dm::RecordArray list{};
    auto* edgeMap = static_cast<dm::uint8*>(dm::DmAlloc(source.size()));
    if (edgeMap != nullptr && dm::RecordArrayInit(&list, sizeof(dm::SymbolCandidate))) {
      dm::LocateCandidates(source.data(), side, side, side, &list, edgeMap);
      locatePeak = static_cast<double>(dm::DmAllocStats().peakBytes - before);
    }
    dm::RecordArrayRelease(&list);
    dm::DmFree(edgeMap);
  }
  state.counters["locate_B_per_px"] = locatePeak / (static_cast<double>(side) * side);
  state.counters["peak_B_per_px"] = peak / (static_cast<double>(side) * side);
  state.counters["read"] = read ? 1 : 0;
}

[[maybe_unused]] const bool kRegistered = [] {
  const std::pair<const char*, Content> contents[] = {{"symbol", Content::Symbol},
                                                      {"noise", Content::Noise},
                                                      {"text", Content::Text},
                                                      {"checker8", Content::Checker}};
  const std::pair<const char*, int> sides[] = {{"1MP", 1024}, {"16MP", 4096}};
  for (const auto& [name, content] : contents) {
    for (const auto& [sizeName, side] : sides) {
      benchmark::RegisterBenchmark(
          (std::string("Scratch/") + name + "/" + sizeName).c_str(),
          [content = content, side = side](benchmark::State& s) { BM_Scratch(s, content, side); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
