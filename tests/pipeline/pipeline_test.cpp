#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/alloc.h"
#include "tracing/tracing.h"

namespace dm {
namespace {

TEST(PipelineTest, NoCandidateEndsAfterLocationWithPixelsUnchanged) {
  std::vector<uint8> pixels(64 * 48);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8>(i * 7);
  }
  const std::vector<uint8> original = pixels;
  const long long live = DmAllocStats().live;
  PipelineOutput out;
  EXPECT_EQ(RunPipeline(GrayView{pixels.data(), 64, 48, 64}, PipelineOptions{}, &out),
            ERR_NOT_FOUND);
  EXPECT_EQ(pixels, original);
  EXPECT_FALSE(out.symbolSeen);
  EXPECT_EQ(out.count, 0);
  ReleasePipelineOutput(&out);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(PipelineTest, EveryAllocationFailureReleasesEverything) {
  std::vector<uint8> pixels(80 * 80, 255);
  for (int y = 20; y < 60; ++y) {
    for (int x = 20; x < 60; ++x) {
      pixels[y * 80 + x] = 0;
    }
  }
  DmAllocResetStats();
  const long long live = DmAllocStats().live;
  const GrayView view{pixels.data(), 80, 80, 80};
  PipelineOutput out;
  RunPipeline(view, PipelineOptions{}, &out);
  const long long allocations = DmAllocStats().allocations;
  ReleasePipelineOutput(&out);
  ASSERT_EQ(DmAllocStats().live, live);
  for (long long k = 1; k <= allocations; ++k) {
    DmAllocFailAt(k);
    const int status = RunPipeline(view, PipelineOptions{}, &out);
    DmAllocFailAt(0);
    EXPECT_LE(status, 0);
    EXPECT_EQ(status == OK, out.count > 0);
    ReleasePipelineOutput(&out);
    EXPECT_EQ(DmAllocStats().live, live) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace dm
