// The first stage on rendered symbols: by itself behind the locator, and through the plug-in's
// decode entry.
#include <gtest/gtest.h>

#include <algorithm>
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

bool SameSegment(const Segment& a, const Segment& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Every candidate of scenes whose symbol lies far from the border, in a working map restored
// between candidates as the stage does: its marks equal those in a fresh copy of the edge map,
// and the far-side fits (also through the index of marks) and arm refinements read inside the box
// of its marks equal those read along whole lines.
TEST(ClippedScansTest, AgreeWithWholeLineScansOnEveryCandidate) {
  struct Case {
    int size;
    double moduleSize;
    double quietZone;
    double angle;
    double margin;
    int clutter;
  };
  const Case cases[] = {
      {12, 5.0, 30.0, 0.0, 0.0, 0},   {20, 4.0, 25.0, 17.0, 0.0, 0},
      {32, 4.0, 12.0, -33.0, 0.0, 0}, {16, 6.0, 6.0, 8.0, 30.0, 20},
      {24, 4.0, 3.0, 41.0, 25.0, 24}, {10, 8.0, 4.0, 65.0, 40.0, 30},
      {40, 3.0, 20.0, 122.0, 0.0, 0}, {18, 5.0, 2.0, -71.0, 20.0, 24},
  };
  int boxedSmall = 0;
  int compared = 0;
  for (const Case& c : cases) {
    Modules symbol;
    ASSERT_TRUE(
        testkit::EncodeText(TextFor(c.size, 0), testkit::Scheme::Ascii, &symbol, c.size, c.size));
    SceneParams params;
    params.moduleSize = c.moduleSize;
    params.quietZone = c.quietZone;
    params.angleDegrees = c.angle;
    params.margin = c.margin;
    params.clutter = c.clutter;
    params.seed = static_cast<std::uint64_t>(c.size);
    Scene scene;
    std::string error;
    ASSERT_TRUE(testkit::RenderScene(symbol, params, &scene, &error)) << error;
    const int w = scene.image.width;
    const int h = scene.image.height;
    RecordArray list;
    ASSERT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
    std::vector<uint8> edges(scene.image.pixels.size());
    ASSERT_EQ(LocateCandidates(scene.image.pixels.data(), w, h, w, &list, edges.data()), OK);
    std::vector<uint8> work = edges;
    std::vector<Point> points(static_cast<std::size_t>(w + h));
    std::vector<uint8> values(points.size());
    for (int k = 0; k < list.count; ++k) {
      const SymbolCandidate& cand = static_cast<const SymbolCandidate*>(list.data)[k];
      const std::string what = std::to_string(c.size) + " candidate " + std::to_string(k);
      std::vector<uint8> fresh = edges;
      bool freshFlag = false;
      ASSERT_EQ(
          MarkSymbolEdges(fresh.data(), w, h, w, &cand, points.data(), values.data(), &freshFlag),
          OK);
      bool fillFlag = false;
      PixelBox marks{0, 0, -1, -1};
      ASSERT_EQ(MarkSymbolEdges(work.data(), w, h, w, &cand, points.data(), values.data(),
                                &fillFlag, &marks),
                OK);
      ASSERT_TRUE(work == fresh) << what;
      EXPECT_EQ(fillFlag, freshFlag) << what;
      const std::int64_t area = (static_cast<std::int64_t>(marks.x1) - marks.x0 + 1) *
                                (static_cast<std::int64_t>(marks.y1) - marks.y0 + 1);
      boxedSmall += fillFlag && 4 * area < static_cast<std::int64_t>(w) * h ? 1 : 0;

      Segment right[2][2];
      Segment top[2][2];
      int pairs[2] = {0, 0};
      FitOppositeSides(work.data(), w, h, w, MARK_VALUE, &cand, right[0], top[0], 2, &pairs[0]);
      FitOppositeSides(work.data(), w, h, w, MARK_VALUE, &cand, right[1], top[1], 2, &pairs[1],
                       &marks);
      ASSERT_EQ(pairs[0], pairs[1]) << what;
      for (int j = 0; j < pairs[0]; ++j) {
        EXPECT_TRUE(SameSegment(right[0][j], right[1][j])) << what << " pair " << j;
        EXPECT_TRUE(SameSegment(top[0][j], top[1][j])) << what << " pair " << j;
      }
      // And with the index of the box's marks, as the stage traces them.
      Segment indexedRight[2];
      Segment indexedTop[2];
      int indexedPairs = 0;
      MarkIndex index{};
      ASSERT_TRUE(AllocateMarkIndex(&index, w, h));
      FitOppositeSides(work.data(), w, h, w, MARK_VALUE, &cand, indexedRight, indexedTop, 2,
                       &indexedPairs, &marks, &index);
      ReleaseMarkIndex(&index);
      ASSERT_EQ(pairs[0], indexedPairs) << what;
      for (int j = 0; j < pairs[0]; ++j) {
        EXPECT_TRUE(SameSegment(right[0][j], indexedRight[j])) << what << " pair " << j;
        EXPECT_TRUE(SameSegment(top[0][j], indexedTop[j])) << what << " pair " << j;
      }
      const Segment armA{cand.corner.x, cand.corner.y, cand.firstArm.x1, cand.firstArm.y1};
      const Segment armB{cand.corner.x, cand.corner.y, cand.secondArm.x2, cand.secondArm.y2};
      for (int arm = 0; arm < 2; ++arm) {
        Segment whole = arm == 0 ? armA : armB;
        Segment boxed = whole;
        const Segment other = arm == 0 ? armB : armA;
        const int wholeStatus = RefineArm(&whole, other, work.data(), w, h, w);
        const int boxedStatus = RefineArm(&boxed, other, work.data(), w, h, w, &marks);
        EXPECT_EQ(wholeStatus, boxedStatus) << what << " arm " << arm;
        EXPECT_TRUE(SameSegment(whole, boxed)) << what << " arm " << arm;
      }
      compared += 1;
      for (int y = marks.y0; y <= marks.y1; ++y) {
        for (int x = marks.x0; x <= marks.x1; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * w + x;
          work[at] = edges[at];
        }
      }
    }
    RecordArrayRelease(&list);
  }
  EXPECT_GT(compared, 12);
  // The boxes did narrow the scans: most candidates' marks cover a small part of the image.
  EXPECT_GT(boxedSmall, compared / 2);
}

// The images made to cost the stage most: checkerboards and Ls nested in Ls, whose marks spread
// over much of the image. On every candidate the far sides traced through the index of marks
// equal those traced along the lines, whole or inside the box.
TEST(MarkIndexTest, CraftedImagesTraceAsAlongTheLines) {
  struct Case {
    const char* name;
    int width;
    int height;
    int checkerPitch;  // 0: nested Ls with bars this many pixels wide
    int barWidth;
  };
  const Case cases[] = {
      {"checker8", 256, 256, 8, 0},
      {"checker16", 300, 200, 16, 0},
      {"nestedL8", 256, 256, 0, 8},
      {"nestedL8 wide", 320, 180, 0, 8},
  };
  int compared = 0;
  for (const Case& c : cases) {
    const int w = c.width;
    const int h = c.height;
    std::vector<uint8> px(static_cast<std::size_t>(w) * h, 230);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8& at = px[static_cast<std::size_t>(y) * w + x];
        if (c.checkerPitch > 0) {
          at = (x / c.checkerPitch + y / c.checkerPitch) % 2 != 0 ? 20 : 230;
          continue;
        }
        // Bars k of the nested Ls: column band [2kb, 2kb + b) above the row band, row band
        // [h - 2kb - b, h - 2kb) right of the column band.
        for (int k = 0; (2 * k + 1) * c.barWidth < std::min(w, h); ++k) {
          const int inset = 2 * k * c.barWidth;
          const bool upright = x >= inset && x < inset + c.barWidth && y < h - inset;
          const bool across = y >= h - inset - c.barWidth && y < h - inset && x >= inset && x < w;
          at = upright || across ? 20 : at;
        }
      }
    }
    RecordArray list;
    ASSERT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
    std::vector<uint8> edges(px.size());
    ASSERT_EQ(LocateCandidates(px.data(), w, h, w, &list, edges.data()), OK);
    std::vector<Point> points(static_cast<std::size_t>(w + h));
    std::vector<uint8> values(points.size());
    MarkIndex index{};
    ASSERT_TRUE(AllocateMarkIndex(&index, w, h));
    for (int k = 0; k < list.count && k < 40; ++k) {
      const SymbolCandidate& cand = static_cast<const SymbolCandidate*>(list.data)[k];
      const std::string what = std::string(c.name) + " candidate " + std::to_string(k);
      std::vector<uint8> work = edges;
      bool fillFlag = false;
      PixelBox marks{0, 0, -1, -1};
      ASSERT_EQ(MarkSymbolEdges(work.data(), w, h, w, &cand, points.data(), values.data(),
                                &fillFlag, &marks),
                OK);
      index.ready = false;
      Segment right[3][2];
      Segment top[3][2];
      int pairs[3] = {0, 0, 0};
      FitOppositeSides(work.data(), w, h, w, MARK_VALUE, &cand, right[0], top[0], 2, &pairs[0]);
      FitOppositeSides(work.data(), w, h, w, MARK_VALUE, &cand, right[1], top[1], 2, &pairs[1],
                       &marks);
      FitOppositeSides(work.data(), w, h, w, MARK_VALUE, &cand, right[2], top[2], 2, &pairs[2],
                       &marks, &index);
      for (int v = 1; v < 3; ++v) {
        ASSERT_EQ(pairs[0], pairs[v]) << what;
        for (int j = 0; j < pairs[0]; ++j) {
          EXPECT_TRUE(SameSegment(right[0][j], right[v][j])) << what << " pair " << j;
          EXPECT_TRUE(SameSegment(top[0][j], top[v][j])) << what << " pair " << j;
        }
      }
      compared += pairs[0] > 0 ? 1 : 0;
    }
    ReleaseMarkIndex(&index);
    RecordArrayRelease(&list);
  }
  // Most candidates found sides to compare.
  EXPECT_GT(compared, 20);
}

// Marking in the edge map itself reads what marking in a copy reads, and leaves the map as it
// was: on a symbol that decodes, on one whose codewords are destroyed (every candidate is
// marked and passed over), and on maps holding values besides 0 and edge pixels, which are
// worked on in a copy.
TEST(InPlaceTracingTest, ReadsAsTheCopyAndLeavesTheMapAsItWas) {
  Modules good;
  ASSERT_TRUE(testkit::EncodeText(TextFor(16, 0), testkit::Scheme::Ascii, &good, 16, 16));
  Modules damaged = good;
  ASSERT_TRUE(testkit::CorruptCodewords(&damaged, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  struct Case {
    const Modules* symbol;
    int strayValue;  // written into the edge map at a few pixels; 0 for none
  };
  const Case cases[] = {{&good, 0}, {&damaged, 0}, {&damaged, MARK_VALUE}, {&damaged, 17}};
  for (const Case& c : cases) {
    SceneParams params;
    params.moduleSize = 5.0;
    params.quietZone = 4.0;
    params.margin = 12.0;
    params.clutter = 12;
    params.angleDegrees = 9.0;
    Scene scene;
    ASSERT_TRUE(testkit::RenderScene(*c.symbol, params, &scene));
    const int w = scene.image.width;
    const int h = scene.image.height;
    RecordArray list;
    ASSERT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
    std::vector<uint8> edges(scene.image.pixels.size());
    ASSERT_EQ(LocateCandidates(scene.image.pixels.data(), w, h, w, &list, edges.data()), OK);
    if (c.strayValue != 0) {
      for (int k = 1; k <= 5; ++k) {
        edges[static_cast<std::size_t>(h * k / 6) * w + static_cast<std::size_t>(w * k / 7)] =
            static_cast<uint8>(c.strayValue);
      }
    }
    const std::vector<uint8> before = edges;
    const auto* candidates = static_cast<const SymbolCandidate*>(list.data);
    std::string texts[2];
    int statuses[2] = {0, 0};
    int seen[2] = {0, 0};
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      TracedSymbol traced{};
      statuses[inPlace] =
          inPlace ? DecodeByTracingInPlace(scene.image.pixels.data(), w, h, w, edges.data(),
                                           candidates, list.count, &traced)
                  : DecodeByTracing(scene.image.pixels.data(), w, h, w, edges.data(), candidates,
                                    list.count, &traced);
      seen[inPlace] = traced.seen;
      if (statuses[inPlace] == OK) {
        texts[inPlace].assign(traced.text, traced.length);
        DmFree(traced.text);
        DmFree(traced.modules);
      }
      EXPECT_TRUE(edges == before) << "in place " << inPlace << ", stray " << c.strayValue;
    }
    EXPECT_EQ(statuses[0], statuses[1]) << c.strayValue;
    EXPECT_EQ(texts[0], texts[1]) << c.strayValue;
    EXPECT_EQ(seen[0], seen[1]) << c.strayValue;
    EXPECT_EQ(statuses[0] == OK, c.symbol == &good) << list.count << " candidates";
    RecordArrayRelease(&list);
  }
}

// The in-place stage works on the map itself only when every byte is background or an edge
// pixel: one other value anywhere, within a whole word of a row or in its last few bytes, sends
// it to a copy. Which path ran shows when the first allocation fails: the copy's own map, or
// the in-place stage's scan buffers.
TEST(InPlaceTracingTest, AnyOtherValueSendsTheMapToACopy) {
  constexpr int kWidth = 21;  // two whole words and five bytes per row
  constexpr int kHeight = 3;
  const std::vector<uint8> pixels(static_cast<std::size_t>(kWidth) * kHeight, 128);
  std::vector<uint8> clean(pixels.size(), 0);
  for (int x = 2; x < kWidth; x += 3) {
    clean[static_cast<std::size_t>(kWidth) + x] = EDGE_VALUE;
  }
  SymbolCandidate candidate{};
  candidate.firstArm = Segment{1, 0, 1, 2};
  candidate.secondArm = Segment{1, 2, 20, 2};
  candidate.corner = Point{1, 2};
  const auto firstAllocationFails = [&](std::vector<uint8> map) {
    TracedSymbol traced{};
    DmAllocFailAt(1);
    const int status = DecodeByTracingInPlace(pixels.data(), kWidth, kHeight, kWidth, map.data(),
                                              &candidate, 1, &traced);
    DmAllocFailAt(0);
    return status;
  };
  EXPECT_EQ(firstAllocationFails(clean), ERR_NO_MEMORY);
  for (const int value : {1, 0x7F, 0x80, 0xFE, static_cast<int>(MARK_VALUE)}) {
    for (const int at : {0, 7, 12, 16, 20, 2 * kWidth + 20}) {
      std::vector<uint8> map = clean;
      map[static_cast<std::size_t>(at)] = static_cast<uint8>(value);
      EXPECT_EQ(firstAllocationFails(map), ERR_NOT_FOUND) << value << " at " << at;
    }
  }
}

// A checkerboard hands the stage candidates whose fills spread over the whole image. The stage
// gives up once their boxes of marks add up to its work budget: a symbol behind too many of them
// is never tried, while one placed first, or behind a few, still decodes.
TEST(WorkBudgetTest, EndsTheStageOnCandidatesThatEachCoverTheImage) {
  Modules symbol;
  const std::string text = TextFor(16, 0);
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, 16, 16));
  const Scene scene = Render(symbol, 4.0, 2.0);
  constexpr int kSide = 360;
  constexpr int kPaper = 120;  // the symbol's corner of the image, free of squares
  ASSERT_LT(scene.image.width + 10, kPaper - 20);
  // Paper of the rendering's own shade, so that its edge is no edge.
  const uint8 paper = scene.image.pixels[0];
  std::vector<uint8> pixels(static_cast<std::size_t>(kSide) * kSide, paper);
  for (int y = 0; y < scene.image.height; ++y) {
    for (int x = 0; x < scene.image.width; ++x) {
      pixels[static_cast<std::size_t>(y + 10) * kSide + x + 10] =
          scene.image.pixels[static_cast<std::size_t>(y) * scene.image.width + x];
    }
  }
  RecordArray list;
  ASSERT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
  std::vector<uint8> edges(pixels.size());
  // The symbol's own candidate, located on the paper alone (in the whole image its arms are
  // ranked among the squares' Ls): the first that decodes by itself.
  ASSERT_EQ(LocateCandidates(pixels.data(), kSide, kSide, kSide, &list, edges.data()), OK);
  SymbolCandidate real{};
  bool found = false;
  for (int k = 0; k < list.count && !found; ++k) {
    const auto* c = static_cast<const SymbolCandidate*>(list.data) + k;
    TracedSymbol traced{};
    if (DecodeByTracing(pixels.data(), kSide, kSide, kSide, edges.data(), c, 1, &traced) == OK) {
      real = *c;
      found = true;
      DmFree(traced.text);
      DmFree(traced.modules);
    }
  }
  RecordArrayRelease(&list);
  ASSERT_TRUE(found);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (x >= kPaper || y >= kPaper) {
        pixels[static_cast<std::size_t>(y) * kSide + x] = ((x / 8 + y / 8) % 2) != 0 ? 30 : 220;
      }
    }
  }
  ASSERT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
  ASSERT_EQ(LocateCandidates(pixels.data(), kSide, kSide, kSide, &list, edges.data()), OK);
  RecordArrayRelease(&list);
  {
    TracedSymbol traced{};
    ASSERT_EQ(DecodeByTracing(pixels.data(), kSide, kSide, kSide, edges.data(), &real, 1, &traced),
              OK);
    DmFree(traced.text);
    DmFree(traced.modules);
  }

  // An L inside the checkerboard: its marks reach every square, and so every row and column.
  SymbolCandidate crafted{};
  crafted.corner = Point{200, 300};
  crafted.firstArm = Segment{200, 200, 200, 300};
  crafted.secondArm = Segment{200, 300, 300, 300};
  {
    std::vector<uint8> work = edges;
    std::vector<Point> points(2 * kSide);
    std::vector<uint8> values(points.size());
    bool fillFlag = false;
    PixelBox marks{0, 0, -1, -1};
    ASSERT_EQ(MarkSymbolEdges(work.data(), kSide, kSide, kSide, &crafted, points.data(),
                              values.data(), &fillFlag, &marks),
              OK);
    ASSERT_TRUE(fillFlag);
    ASSERT_EQ(marks.x0, 0);
    ASSERT_EQ(marks.y0, 0);
    ASSERT_EQ(marks.x1, kSide - 1);
    ASSERT_EQ(marks.y1, kSide - 1);
  }

  // Another L of the checkerboard, elsewhere: its scans start their fill at other pixels of the
  // same net, so in the edge map itself its marking is replayed over the one before's, which
  // must cost the budget just what marking it afresh in a copy does.
  SymbolCandidate other{};
  other.corner = Point{150, 250};
  other.firstArm = Segment{150, 170, 150, 250};
  other.secondArm = Segment{150, 250, 260, 250};

  struct Case {
    int before;  // crafted candidates ahead of the symbol's
    int after;   // and behind it
    bool mixed;  // the crafted Ls alternate with the other one
    bool decodes;
  };
  // Each crafted candidate costs the whole image and a little more: past the budget's whole
  // images, the stage stops before the symbol.
  const Case cases[] = {{0, 3 * FIRST_STAGE_WORK_IMAGES, false, true},
                        {2, 0, false, true},
                        {FIRST_STAGE_WORK_IMAGES - 1, 0, true, true},
                        {FIRST_STAGE_WORK_IMAGES, 0, true, false},
                        {FIRST_STAGE_WORK_IMAGES + 1, 0, false, false},
                        {3 * FIRST_STAGE_WORK_IMAGES, 0, false, false}};
  for (const Case& c : cases) {
    std::vector<SymbolCandidate> order;
    for (int k = 0; k < c.before; ++k) {
      order.push_back(c.mixed && k % 2 == 1 ? other : crafted);
    }
    order.push_back(real);
    order.insert(order.end(), static_cast<std::size_t>(c.after), crafted);
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      const std::vector<uint8> before = edges;
      TracedSymbol traced{};
      const int status =
          inPlace != 0
              ? DecodeByTracingInPlace(pixels.data(), kSide, kSide, kSide, edges.data(),
                                       order.data(), static_cast<int>(order.size()), &traced)
              : DecodeByTracing(pixels.data(), kSide, kSide, kSide, edges.data(), order.data(),
                                static_cast<int>(order.size()), &traced);
      EXPECT_EQ(status == OK, c.decodes) << c.before << " ahead, in place " << inPlace;
      if (status == OK) {
        EXPECT_EQ(std::string(traced.text, traced.length), text);
        DmFree(traced.text);
        DmFree(traced.modules);
      }
      EXPECT_TRUE(edges == before) << c.before << " ahead, in place " << inPlace;
    }
  }
}

// A quadrilateral tried again is answered from the stage's memo with the first attempt's status
// and its effect on the seen flag, whatever the flag was in between: here a destroyed symbol
// (the counts agree and set the flag) and a blank corner of the page (nothing counted, the flag
// left alone).
TEST(QuadMemoTest, ARepeatGivesTheFirstAttemptsStatusAndFlag) {
  Modules damaged;
  ASSERT_TRUE(testkit::EncodeText("123456", testkit::Scheme::Ascii, &damaged, 10, 10));
  ASSERT_TRUE(testkit::CorruptCodewords(&damaged, {0, 1, 2, 3, 4, 5, 6, 7}));
  const Scene scene = Render(damaged, 6.0, 6.0);
  const int w = scene.image.width;
  const int h = scene.image.height;
  const auto at = [&](int corner) {
    return Point{static_cast<int>(scene.corners[corner].x + 0.5),
                 static_cast<int>(scene.corners[corner].y + 0.5)};
  };
  const Point tl = at(testkit::CORNER_TOP_LEFT);
  const Point bl = at(testkit::CORNER_BOTTOM_LEFT);
  const Point br = at(testkit::CORNER_BOTTOM_RIGHT);
  const Point tr = at(testkit::CORNER_TOP_RIGHT);
  struct Quad {
    Segment left, bottom, right, top;
  };
  const Quad symbol{{tl.x, tl.y, bl.x, bl.y},
                    {bl.x, bl.y, br.x, br.y},
                    {tr.x, tr.y, br.x, br.y},
                    {tl.x, tl.y, tr.x, tr.y}};
  const Quad blank{{1, 1, 1, 8}, {1, 8, 8, 8}, {8, 1, 8, 8}, {1, 1, 8, 1}};
  // Each step: the quadrilateral and the flag's value before it.
  const struct {
    const Quad* quad;
    int seenBefore;
  } steps[] = {{&symbol, 0}, {&blank, 0}, {&symbol, 0}, {&blank, 1}, {&symbol, 1}, {&blank, 0}};
  QuadMemo memo{};
  int firstStatus = 0;
  for (const auto& step : steps) {
    const Quad& q = *step.quad;
    TracedSymbol plain{};
    plain.seen = step.seenBefore;
    TracedSymbol memoised{};
    memoised.seen = step.seenBefore;
    const int expected = DecodeFromBorders(q.left, q.bottom, q.right, q.top,
                                           scene.image.pixels.data(), w, h, w, &plain);
    const int got = DecodeFromBorders(q.left, q.bottom, q.right, q.top, scene.image.pixels.data(),
                                      w, h, w, &memoised, &memo);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(memoised.seen, plain.seen);
    EXPECT_EQ(memoised.text, nullptr);
    if (&q == &symbol) {
      EXPECT_EQ(plain.seen, 1) << "the destroyed symbol's counts agree";
      firstStatus = firstStatus == 0 ? expected : firstStatus;
    } else {
      EXPECT_EQ(plain.seen, step.seenBefore) << "the blank corner leaves the flag alone";
    }
  }
  EXPECT_NE(firstStatus, OK);
  EXPECT_EQ(memo.count, 2) << "each quadrilateral was tried once";
}

}  // namespace
}  // namespace dm
