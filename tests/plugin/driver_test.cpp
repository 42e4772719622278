/*
 * Runs DecodeImage on two small images and holds it to the allocation counters: once a returned
 * text has been freed with DmFree, the live count must be back at its value from before the call.
 * The first image yields no candidate and must come back unchanged. The second, a black square on
 * white, is decoded once undisturbed to count its allocations, then once for each of them with a
 * failure set at that number.
 */
#include "plugin/driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/alloc.h"
#include "plugin/plugin.h"
#include "tracing/tracing.h"

namespace dm {
namespace {

TEST(DecodeImageTest, NoCandidateEndsAfterLocationWithPixelsUnchanged) {
  std::vector<uint8> pixels(64 * 48);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8>(i * 7);
  }
  const std::vector<uint8> original = pixels;
  // Set beforehand, so that the 0 checked below shows the call itself cleared it.
  symbolSeen = 1;
  char* text = nullptr;
  std::uint32_t length = 0;
  const long long live = DmAllocStats().live;
  EXPECT_EQ(DecodeImage(pixels.data(), 64, 48, 64, &text, &length), ERR_NOT_FOUND);
  EXPECT_EQ(pixels, original);
  EXPECT_EQ(symbolSeen, 0);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(DecodeImageTest, EveryAllocationFailureReleasesEverything) {
  std::vector<uint8> pixels(80 * 80, 255);
  for (int y = 20; y < 60; ++y) {
    for (int x = 20; x < 60; ++x) {
      pixels[y * 80 + x] = 0;
    }
  }
  DmAllocResetStats();
  char* text = nullptr;
  std::uint32_t length = 0;
  const long long live = DmAllocStats().live;
  const int clean = DecodeImage(pixels.data(), 80, 80, 80, &text, &length);
  const long long allocations = DmAllocStats().allocations;
  if (clean == OK) {
    DmFree(text);
  }
  ASSERT_EQ(DmAllocStats().live, live);
  for (long long k = 1; k <= allocations; ++k) {
    DmAllocFailAt(k);
    text = nullptr;
    length = 0;
    const int status = DecodeImage(pixels.data(), 80, 80, 80, &text, &length);
    DmAllocFailAt(0);
    if (status == OK) {
      DmFree(text);
    } else {
      // A run may still succeed although an allocation failed, so both outcomes are accepted.
      EXPECT_LT(status, 0);
    }
    EXPECT_EQ(DmAllocStats().live, live) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace dm
