#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "testkit/sceneset.h"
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

// Bent by 45 to 90 degrees, these symbols give the second stage a mesh whose straight lines
// miss the modules in the middle, and the third stage no outline of its own that reads; the
// quad reader, following the clock tracks from the mesh's outline, reads them (bent-47 and
// bent-68 with the nodes at their pixels' corners, the others at their centres). Without the
// third stage nothing reads them at all.
TEST(PipelineTest, TheSecondStagesFittedOutlineIsReadByTheQuadReader) {
  for (const char* name : {"bent-38", "bent-43", "bent-47", "bent-62", "bent-68"}) {
    testkit::SceneCase scene;
    testkit::Scene rendered;
    std::string error;
    ASSERT_TRUE(testkit::SceneCaseByName(name, &scene, &error)) << error;
    ASSERT_TRUE(testkit::RenderSceneCase(scene, &rendered, &error)) << error;
    const long long live = DmAllocStats().live;
    for (const unsigned stages : {unsigned{STAGE_ALL}, unsigned{STAGE_FIRST | STAGE_SECOND}}) {
      std::vector<uint8> pixels = rendered.image.pixels;
      const GrayView view{pixels.data(), rendered.image.width, rendered.image.height,
                          rendered.image.width};
      PipelineOptions options;
      options.stages = stages;
      PipelineOutput out;
      const int status = RunPipeline(view, options, &out);
      if (stages == STAGE_ALL) {
        ASSERT_EQ(status, OK) << name;
        ASSERT_EQ(out.count, 1) << name;
        EXPECT_EQ(out.symbols[0].stage, unsigned{STAGE_THIRD}) << name;
        const std::vector<uint8> bytes(
            out.symbols[0].message.bytes,
            out.symbols[0].message.bytes + out.symbols[0].message.length);
        EXPECT_EQ(bytes, scene.expected) << name;
      } else {
        EXPECT_EQ(status, ERR_NOT_FOUND) << name;
      }
      ReleasePipelineOutput(&out);
    }
    EXPECT_EQ(DmAllocStats().live, live) << name;
  }
}

}  // namespace
}  // namespace dm
