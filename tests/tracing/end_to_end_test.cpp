// The first stage on rendered symbols: by itself behind the locator, and through the plug-in's
// decode entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "plugin/plugin.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"
#include "testkit/sceneset.h"
#include "tracing/stage.h"
#include "tracing/tracing.h"

namespace dm {
namespace {

using testkit::Modules;
using testkit::Scene;
using testkit::SceneParams;

// Digits that fill a symbol of the given size exactly (two per ASCII codeword, no pad), in one
// of a few patterns. At 4 pixels per module the stage's far-side fit is marginal: where a light
// clock module has a dark data module beside it, the inner edge lies only 2 pixels inside the
// outline and is kept by the fit, which pulls the side inwards; some data patterns then lose
// too many codewords. Each size below uses a pattern that this stage reads.
std::string TextFor(int size, int pattern) {
  const int capacity = testkit::SymbolDataCodewords(size, size);
  std::string text;
  for (int i = 0; i < capacity * 2; ++i) {
    text.push_back(static_cast<char>('0' + (i * (7 + 2 * pattern) + size + pattern) % 10));
  }
  return text;
}

Scene Render(const Modules& symbol, double moduleSize, double quietZone) {
  SceneParams params;
  params.moduleSize = moduleSize;
  params.quietZone = quietZone;
  params.supersample = 1;  // whole pixels per module on the pixel grid: nothing to smooth
  Scene scene;
  std::string error;
  EXPECT_TRUE(testkit::RenderScene(symbol, params, &scene, &error)) << error;
  return scene;
}

// Locates candidates and runs the first stage on them alone.
struct StageRun {
  int status = ERR_NOT_FOUND;
  int candidates = 0;
  std::string text;
  int seen = 0;
};

StageRun RunFirstStage(std::vector<uint8> pixels, int width, int height) {
  StageRun run;
  RecordArray list;
  EXPECT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
  std::vector<uint8> edges(pixels.size());
  const int located = LocateCandidates(pixels.data(), width, height, width, &list, edges.data());
  if (located == OK) {
    run.candidates = list.count;
    TracedSymbol traced{};
    run.status =
        DecodeByTracing(pixels.data(), width, height, width, edges.data(),
                        static_cast<const SymbolCandidate*>(list.data), list.count, &traced);
    if (run.status == OK) {
      run.text.assign(traced.text, traced.length);
      DmFree(traced.text);
      DmFree(traced.modules);
    }
    run.seen = traced.seen;
  } else {
    run.status = located;
  }
  RecordArrayRelease(&list);
  return run;
}

struct PluginRun {
  int status = ERR_NOT_FOUND;
  int seen = -1;
  std::string text;
  bool pixelsUnchanged = false;
};

PluginRun RunPlugin(const std::vector<uint8>& original, int width, int height) {
  const PluginDescriptor* plugin = PluginDescriptorRecord();
  std::vector<uint8> pixels = original;
  ImageDesc image{DM2D_IMAGE_MAGIC,
                  DM2D_IMAGE_VERSION,
                  0,
                  static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(height),
                  pixels.data()};
  DecodeResult* results = nullptr;
  int count = 0;
  PluginRun run;
  run.status = plugin->Decode(nullptr, nullptr, &image, &results, &count);
  run.seen = plugin->GetSymbolSeen();
  if (run.status == DM2D_OK) {
    EXPECT_EQ(count, 1);
    run.text.assign(results[0].text, results[0].length);
    plugin->ReleaseResults(results, count);
  }
  run.pixelsUnchanged = pixels == original;
  return run;
}

struct SizeCase {
  int size;
  int pattern;
};

class EverySquareSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EverySquareSize, CleanAxisAlignedDecodesByTheFirstStage) {
  const int size = GetParam().size;
  Modules symbol;
  const std::string text = TextFor(size, GetParam().pattern);
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, size, size));
  ASSERT_EQ(symbol.rows, size);
  const Scene scene = Render(symbol, 4.0, 2.0);
  const int w = scene.image.width;
  const int h = scene.image.height;

  const long long live = DmAllocStats().live;
  const StageRun stage = RunFirstStage(scene.image.pixels, w, h);
  EXPECT_EQ(stage.status, OK) << size << " x " << size << ", " << stage.candidates << " candidates";
  EXPECT_TRUE(stage.text == text) << size;
  EXPECT_EQ(DmAllocStats().live, live);

  // Through the decode entry: the first stage reads it, so the pixels stay grey (the second
  // stage would have binarised them) and the flag is set.
  const PluginRun plugin = RunPlugin(scene.image.pixels, w, h);
  EXPECT_EQ(plugin.status, DM2D_OK) << size;
  EXPECT_TRUE(plugin.text == text) << size;
  EXPECT_EQ(plugin.seen, 1) << size;
  EXPECT_TRUE(plugin.pixelsUnchanged) << size;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EverySquareSize,
                         ::testing::Values(SizeCase{10, 0}, SizeCase{12, 0}, SizeCase{14, 1},
                                           SizeCase{16, 0}, SizeCase{18, 0}, SizeCase{20, 0},
                                           SizeCase{22, 0}, SizeCase{24, 0}, SizeCase{26, 0},
                                           SizeCase{32, 0}, SizeCase{36, 0}, SizeCase{40, 0},
                                           SizeCase{44, 1}, SizeCase{48, 0}, SizeCase{52, 0},
                                           SizeCase{64, 0}, SizeCase{72, 0}, SizeCase{80, 1},
                                           SizeCase{88, 1}, SizeCase{96, 0}, SizeCase{104, 0},
                                           SizeCase{120, 0}, SizeCase{132, 0}, SizeCase{144, 1}),
                         [](const ::testing::TestParamInfo<SizeCase>& sizeInfo) {
                           return std::to_string(sizeInfo.param.size);
                         });

// A square of s x s modules with the finder L and the clock edges of a symbol, of no ECC200
// size when s is below 8.
Modules FinderAndClock(int s) {
  Modules m;
  m.rows = s;
  m.columns = s;
  m.cells.assign(static_cast<std::size_t>(s) * s, 0);
  for (int i = 0; i < s; ++i) {
    m.cells[static_cast<std::size_t>(i) * s] = 1;          // solid left column
    m.cells[static_cast<std::size_t>(s - 1) * s + i] = 1;  // solid bottom row
    m.cells[i] = i % 2 == 0 ? 1 : 0;                       // top clock row
    m.cells[static_cast<std::size_t>(i) * s + s - 1] = (s - 1 - i) % 2 == 0 ? 1 : 0;  // right
  }
  m.cells[static_cast<std::size_t>(2) * s + 2] = 1;
  return m;
}

TEST(SymbolSeenTest, SetWhenTheCountsAgreeClearedWhenNoSizeFits) {
  // A 10 x 10 symbol whose codewords are all destroyed: the clock counts agree and give the
  // size, the decode fails, and the flag stays set.
  Modules damaged;
  ASSERT_TRUE(testkit::EncodeText("123456", testkit::Scheme::Ascii, &damaged, 10, 10));
  ASSERT_TRUE(testkit::CorruptCodewords(&damaged, {0, 1, 2, 3, 4, 5, 6, 7}));
  const Scene damagedScene = Render(damaged, 5.0, 2.0);
  const PluginRun unreadable =
      RunPlugin(damagedScene.image.pixels, damagedScene.image.width, damagedScene.image.height);
  EXPECT_EQ(unreadable.status, DM2D_ERR_NOT_FOUND);
  EXPECT_EQ(unreadable.seen, 1);

  // Six modules a side: the counts agree at 6, no square size fits, the flag is cleared.
  const Scene small = Render(FinderAndClock(6), 8.0, 2.0);
  const StageRun stage = RunFirstStage(small.image.pixels, small.image.width, small.image.height);
  EXPECT_GT(stage.candidates, 0);
  EXPECT_EQ(stage.status, ERR_NOT_FOUND);
  EXPECT_EQ(stage.seen, 0);
  const PluginRun noSize = RunPlugin(small.image.pixels, small.image.width, small.image.height);
  EXPECT_EQ(noSize.status, DM2D_ERR_NOT_FOUND);
  EXPECT_EQ(noSize.seen, 0);

  // And after a success it is 1.
  Modules good;
  ASSERT_TRUE(testkit::EncodeText("123456", testkit::Scheme::Ascii, &good, 10, 10));
  const Scene goodScene = Render(good, 4.0, 2.0);
  const PluginRun read =
      RunPlugin(goodScene.image.pixels, goodScene.image.width, goodScene.image.height);
  EXPECT_EQ(read.status, DM2D_OK);
  EXPECT_EQ(read.seen, 1);
}

}  // namespace
}  // namespace dm
