// Allocation failure everywhere in one decode: each image is decoded once to count its
// allocations, then again with the k-th allocation failing, for every k, and with every
// allocation failing from the k-th on. Whatever fails, the entry answers with one of its codes,
// every block is released, a success still returns the symbol's bytes, and the host's pixels are
// either untouched or binarised as a whole, never the bytes beyond each row's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "plugin/plugin.h"
#include "tests/robustness/host_image.h"
#include "tracing/tracing.h"

namespace dm::robust {
namespace {

enum class Reader { FirstStage, SecondStage, ThirdStage, Nobody };

struct SweepCase {
  const char* name;
  bool scene;  // a scene of the scene set, else a seed of the decode fuzz target (a corpus image)
  Reader reader;
  // Which k fail: every k up to `dense`, then every `stride`-th (1: every k); from the k-th on,
  // every `persistentStride`-th.
  long long dense;
  long long stride;
  long long persistentStride;
  bool sampleFirstStage;  // only `dense` and every `stride`-th k before the second stage
};

// For an image that the second stage reads, the k that fall in the first stage (on its road
// through failing candidates, which clean-3 sweeps k by k) are sampled like the rest of
// `stride`; the second stage's k all fail.
// Small images that between them reach every allocation of the decode: the locator, the first
// stage through to a decoded symbol, the second stage's binarisation and mesh through to a
// decoded symbol, both failing on every candidate and the third stage reading the grey image
// kept for it, and every stage failing. The first three scenes fail every k, so every
// allocation site on their roads fails at least once; the corpus images (a printed symbol with
// damaged codewords, a camera photo whose many candidates make each run dear and that only the
// third stage reads, an image without candidates) and a scene that no stage reads (a symbol
// seen at a steep tilt) are sampled.
const SweepCase kCases[] = {
    {"clean-0", true, Reader::FirstStage, 0, 1, 16, false},
    {"bent-4", true, Reader::SecondStage, 40, 5, 16, true},
    {"clean-3", true, Reader::ThirdStage, 0, 1, 16, false},
    {"corpus-HelloWorld_Text_L_Kaywa_2_error_byte", false, Reader::FirstStage, 40, 13, 29, false},
    {"corpus-16", false, Reader::ThirdStage, 8, 41, 97, false},
    {"steepperspective-00", true, Reader::Nobody, 8, 41, 97, false},
    {"corpus-C40", false, Reader::ThirdStage, 0, 1, 1, false},
};

struct Outcome {
  int status = 0;
  std::string text;
  PixelState pixels = PixelState::Untouched;
  long long allocations = 0;
  long long leaked = 0;
};

Outcome DecodeCopy(const HostImage& image) {
  HostImage copy = image;
  ImageDesc record = copy.Record();
  DecodeResult* results = nullptr;
  int count = -7;
  const PluginDescriptor* descriptor = PluginDescriptorRecord();
  const long long live = DmAllocStats().live;
  DmAllocResetStats();
  Outcome outcome;
  outcome.status = descriptor->Decode(nullptr, nullptr, &record, &results, &count);
  outcome.allocations = DmAllocStats().allocations;
  DmAllocFailAt(0);
  if (outcome.status == DM2D_OK && results != nullptr) {
    outcome.text.assign(results->text, results->length);
    if (count != 1 || results->text[results->length] != '\0') {
      outcome.status = 1;  // reported as a wrong result below
    }
    descriptor->ReleaseResults(results, 1);
  } else if (results != nullptr || count != -7) {
    outcome.status = 2;  // a failure must leave the result null and the count as it was
  }
  outcome.leaked = DmAllocStats().live - live;
  outcome.pixels = ComparePixels(image, copy.pixels);
  return outcome;
}

bool LoadCase(const SweepCase& c, HostImage* image, std::string* error) {
  // Rows get a few pad bytes so that a write past a row's width shows.
  return c.scene ? RenderNamedScene(c.name, 3, image, error)
                 : LoadDecodeSeed(c.name, 3, image, error);
}

// The k to fail: every k up to `dense`, every `stride`-th after; always the last few, since the
// entry's own two allocations come last, and one past the end.
// With `everyFrom` > 0, every k from that one on fails too.
std::vector<long long> Schedule(long long allocations, long long dense, long long stride,
                                long long everyFrom) {
  std::vector<long long> ks;
  for (long long k = 1; k <= allocations + 1; ++k) {
    if (k <= dense || k % stride == 0 || k >= allocations - 2 ||
        (everyFrom > 0 && k >= everyFrom)) {
      ks.push_back(k);
    }
  }
  return ks;
}

class AllocSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocSweepTest, EveryFailureIsACodeAndReleasesEverything) {
  const SweepCase& c = GetParam();
  HostImage image;
  std::string error;
  ASSERT_TRUE(LoadCase(c, &image, &error)) << error;

  const Outcome clean = DecodeCopy(image);
  ASSERT_EQ(clean.leaked, 0);
  ASSERT_GT(clean.allocations, 2);
  // The sweep only proves what it claims while each image still takes its road through the
  // stages.
  switch (c.reader) {
    case Reader::FirstStage:
      ASSERT_EQ(clean.status, DM2D_OK);
      ASSERT_EQ(clean.pixels, PixelState::Untouched) << "no longer read by the first stage";
      break;
    case Reader::SecondStage:
      ASSERT_EQ(clean.status, DM2D_OK);
      ASSERT_EQ(clean.pixels, PixelState::Binarised) << "no longer read by the second stage";
      break;
    case Reader::ThirdStage:
      // Binarised when the second stage ran first, untouched when there was no candidate.
      ASSERT_EQ(clean.status, DM2D_OK) << "no longer read by the third stage";
      ASSERT_NE(clean.pixels, PixelState::Damaged);
      break;
    case Reader::Nobody:
      ASSERT_EQ(clean.status, DM2D_ERR_NOT_FOUND) << clean.text;
      ASSERT_NE(clean.pixels, PixelState::Damaged);
      break;
  }

  // The allocations before the second stage: the driver's list and edge map, the locator's and
  // the first stage's.
  long long secondStageFrom = 0;
  if (c.sampleFirstStage) {
    ImageDesc record = image.Record();
    RecordArray list;
    DmAllocResetStats();
    ASSERT_TRUE(RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate))));
    std::vector<uint8> edgeMap(image.pixels.size());
    ASSERT_EQ(LocateCandidates(record.pixels, static_cast<int>(record.width),
                               static_cast<int>(record.height), static_cast<int>(record.stride),
                               &list, edgeMap.data()),
              OK);
    TracedSymbol traced{};
    EXPECT_NE(DecodeByTracing(record.pixels, static_cast<int>(record.width),
                              static_cast<int>(record.height), static_cast<int>(record.stride),
                              edgeMap.data(), static_cast<const SymbolCandidate*>(list.data),
                              list.count, &traced),
              OK);
    RecordArrayRelease(&list);
    secondStageFrom = DmAllocStats().allocations + 2;
    ASSERT_LT(secondStageFrom, clean.allocations);
  }

  for (const bool persistent : {false, true}) {
    int failures = 0;
    const std::vector<long long> ks =
        persistent ? Schedule(clean.allocations, 0, c.persistentStride, 0)
                   : Schedule(clean.allocations, c.dense, c.stride, secondStageFrom);
    for (const long long k : ks) {
      DmAllocFailAt(k, persistent);
      const Outcome run = DecodeCopy(image);
      const bool codeOk = run.status == DM2D_OK || run.status == DM2D_ERR_NOT_FOUND ||
                          run.status == DM2D_ERR_NO_MEMORY;
      // Only the entry's own result record and text block (the last two allocations of a
      // decoded image) may report a lack of memory; everything behind the entry is not found.
      const bool noMemoryOk =
          run.status != DM2D_ERR_NO_MEMORY ||
          (clean.status == DM2D_OK && (persistent || k >= clean.allocations - 1));
      const bool resultOk = run.status != DM2D_OK || run.text == clean.text;
      const bool successOk = run.status != DM2D_OK || clean.status == DM2D_OK;
      if (!codeOk || !noMemoryOk || !resultOk || !successOk || run.leaked != 0 ||
          run.pixels == PixelState::Damaged) {
        ADD_FAILURE() << c.name << ": allocation " << k << (persistent ? " on" : "")
                      << " failing of " << clean.allocations << ": status " << run.status << ", "
                      << run.leaked << " blocks left, pixels "
                      << (run.pixels == PixelState::Damaged ? "damaged" : "fine")
                      << (resultOk ? "" : ", other bytes returned");
        if (++failures == 5) {
          break;
        }
      }
    }
  }
  DmAllocFailAt(0);
}

INSTANTIATE_TEST_SUITE_P(Images, AllocSweepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name) {
                             if (ch == '-') {
                               ch = '_';
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace dm::robust
