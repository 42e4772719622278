#include "mesh/mesh_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"
#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "mesh/modulegrid.h"
#include "plugin/plugin.h"
#include "testkit/encoder.h"
#include "tests/mesh/region_scene.h"

namespace dm {
namespace {

// What the stand-in steps saw. The stand-ins tell candidates apart by their corner's x.
struct StepLog {
  std::vector<int> fitted;           // corner x of every candidate fitted
  std::vector<long long> liveAtFit;  // blocks in use when each fit began
  std::vector<int> extracted;        // size index of every extraction
  std::vector<long long> liveAtExtract;
  std::vector<int> decodedSides;
  int failFitFor = -1;         // this candidate's fit fails after making a mesh
  int onlyFitFor = -1;         // when set, every other candidate's fit fails
  long long chargePerFit = 0;  // pixels each fit reports read
  int decodeAtCall = -1;       // the decode call (0-based) that succeeds
  int failExtractAt = -1;      // the extraction call whose module buffer cannot be allocated
  int regions = 1;
  std::vector<int> sizes{12};
};
StepLog* g_log = nullptr;

int FakeFit(MeshContext* context) {
  g_log->fitted.push_back(context->block.corner.x);
  g_log->liveAtFit.push_back(DmAllocStats().live);
  EXPECT_EQ(context->mesh, nullptr);
  // A real mesh, so that releasing it can be seen in the block count.
  if (!SetupMesh(context, 14 * g_log->regions)) {
    return ERR_NOT_FOUND;
  }
  if (context->sampled != nullptr) {
    *context->sampled += g_log->chargePerFit;
  }
  if (context->block.corner.x == g_log->failFitFor ||
      (g_log->onlyFitFor >= 0 && context->block.corner.x != g_log->onlyFitFor)) {
    return ERR_NOT_FOUND;
  }
  context->regionsPerSide = g_log->regions;
  const int r = g_log->regions;
  const int pitch = 20;
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= r; ++j) {
      context->nodes[i * NODE_GRID_SIDE + j] = Point{10 + j * pitch, 10 + r * pitch - i * pitch};
    }
  }
  context->sizeCount = static_cast<int>(g_log->sizes.size());
  for (int k = 0; k < context->sizeCount; ++k) {
    context->sizeList[k] = g_log->sizes[static_cast<std::size_t>(k)];
  }
  return OK;
}

int LoggedExtract(const MeshContext* context, int index, uint8** modules, int* side) {
  const int call = static_cast<int>(g_log->extracted.size());
  g_log->extracted.push_back(index);
  g_log->liveAtExtract.push_back(DmAllocStats().live);
  if (call == g_log->failExtractAt) {
    DmAllocFailAt(1);
    const int status = ExtractModuleGrid(context, index, modules, side);
    DmAllocFailAt(0);
    return status;
  }
  return ExtractModuleGrid(context, index, modules, side);
}

int FakeDecode(MeshStage* stage, const uint8* modules, int side) {
  EXPECT_NE(modules, nullptr);
  const int call = static_cast<int>(g_log->decodedSides.size());
  g_log->decodedSides.push_back(side);
  if (call != g_log->decodeAtCall) {
    return ERR_SYM_DECODE;
  }
  stage->text = static_cast<char*>(DmAlloc(3));
  std::memcpy(stage->text, "ok", 3);
  stage->textLength = 2;
  return OK;
}

constexpr MeshStageSteps kFakeSteps{FakeFit, LoggedExtract, FakeDecode};

class MeshDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    pixels_.assign(200 * 200, 255);
  }
  void TearDown() override {
    DmFree(stage_.text);
    DmFree(stage_.modules);
    DmFree(stage_.candidates);
    g_log = nullptr;
  }
  void Candidates(int count) {
    stage_ = MeshStage{pixels_.data(), 200, 200, 200, nullptr, 0, nullptr, 0};
    stage_.candidates = static_cast<MeshCandidate*>(
        DmAllocZeroed(static_cast<std::size_t>(count) + 1, sizeof(MeshCandidate)));
    stage_.candidateCount = count;
    for (int k = 0; k < count; ++k) {
      stage_.candidates[k].v[8] = k;  // corner x names the candidate
    }
  }

  StepLog log_;
  std::vector<uint8> pixels_;
  MeshStage stage_{};
};

TEST_F(MeshDriverTest, AnEmptyCandidateListFindsNothing) {
  Candidates(0);
  EXPECT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), ERR_NOT_FOUND);
  EXPECT_TRUE(log_.fitted.empty());
  EXPECT_EQ(DecodeByMesh(&stage_), ERR_NOT_FOUND);
  MeshStage none{pixels_.data(), 200, 200, 200, nullptr, 0, nullptr, 3};
  EXPECT_EQ(DecodeByMesh(&none), ERR_NOT_FOUND);

  // Through the driver's stage run: the image is binarised and otherwise left alone.
  for (std::size_t k = 0; k < pixels_.size(); ++k) {
    pixels_[k] = static_cast<uint8>((k * 37) % 251);
  }
  std::vector<uint8> expected = pixels_;
  ASSERT_EQ(BinarizeStageImage(GrayView{expected.data(), 200, 200, 200}), OK);
  EXPECT_EQ(RunMeshStage(&stage_), ERR_NOT_FOUND);
  EXPECT_EQ(pixels_, expected);
}

TEST_F(MeshDriverTest, TheFirstCandidateFailsAndTheSecondDecodes) {
  Candidates(3);
  log_.failFitFor = 0;
  log_.decodeAtCall = 0;
  const long long live = DmAllocStats().live;
  ASSERT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), OK);
  EXPECT_EQ(log_.fitted, (std::vector<int>{0, 1}));  // the third is never looked at
  EXPECT_EQ(log_.liveAtFit[1], live) << "the first candidate's mesh was released";
  ASSERT_NE(stage_.text, nullptr);
  EXPECT_EQ(std::string(stage_.text, stage_.textLength), "ok");
  EXPECT_EQ(DmAllocStats().live, live + 2) << "only the text and the decoded modules are left";
  EXPECT_NE(stage_.modules, nullptr);
}

// Candidates whose scans each read the whole image: the loop ends once they have read the
// budget's whole images, so that a symbol behind more of them is never tried.
TEST_F(MeshDriverTest, TheWorkBudgetEndsTheCandidateLoop) {
  const long long image = 200 * 200;
  const int budget = MESH_STAGE_WORK_IMAGES;
  const struct {
    long long charge;
    int symbolAt;
    int status;
    int fitted;
  } cases[] = {{image, 0, OK, 1},
               {image, budget, OK, budget + 1},
               {image, budget + 1, ERR_NOT_FOUND, budget + 1},
               {image / 4, budget + 1, OK, budget + 2},
               {0, 3 * budget, OK, 3 * budget + 1}};
  for (const auto& c : cases) {
    StepLog log;
    g_log = &log;
    log.chargePerFit = c.charge;
    log.onlyFitFor = c.symbolAt;
    log.decodeAtCall = 0;
    Candidates(3 * budget + 2);
    EXPECT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), c.status) << c.symbolAt;
    EXPECT_EQ(static_cast<int>(log.fitted.size()), c.fitted) << c.symbolAt;
    DmFree(stage_.text);
    DmFree(stage_.modules);
    DmFree(stage_.candidates);
    stage_ = MeshStage{};
  }
  g_log = &log_;
}

TEST_F(MeshDriverTest, ThreeSizesAndTheSecondDecodes) {
  Candidates(1);
  log_.sizes = {12, 10, 14};
  log_.decodeAtCall = 1;
  const long long live = DmAllocStats().live;
  ASSERT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), OK);
  EXPECT_EQ(log_.extracted, (std::vector<int>{0, 1}));  // 14 is never tried
  EXPECT_EQ(log_.decodedSides, (std::vector<int>{12, 10}));
  EXPECT_EQ(log_.liveAtExtract[1], log_.liveAtExtract[0])
      << "the first module buffer was freed before the second was sampled";
  EXPECT_EQ(DmAllocStats().live, live + 2);
}

TEST_F(MeshDriverTest, TheModuleBufferIsSquareOverAllRegions) {
  struct Case {
    int regions;
    int size;
    int side;
  };
  const Case cases[] = {{1, 14, 14}, {2, 18, 36}, {4, 16, 64}, {6, 24, 144}};
  for (const Case& c : cases) {
    StepLog log;
    g_log = &log;
    log.regions = c.regions;
    log.sizes = {c.size};
    log.decodeAtCall = 0;
    Candidates(1);
    ASSERT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), OK);
    EXPECT_EQ(log.decodedSides, (std::vector<int>{c.side})) << c.regions << " x " << c.size;
    DmFree(stage_.text);
    DmFree(stage_.modules);
    DmFree(stage_.candidates);
    stage_ = MeshStage{};
  }
}

TEST_F(MeshDriverTest, AFailedSizeOrCandidateOnlyMovesOn) {
  // The first size's module buffer cannot be allocated: the second size is tried.
  Candidates(2);
  log_.sizes = {12, 10};
  log_.failExtractAt = 0;
  log_.decodeAtCall = 0;
  const long long live = DmAllocStats().live;
  ASSERT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), OK);
  EXPECT_EQ(log_.extracted, (std::vector<int>{0, 1}));
  EXPECT_EQ(log_.decodedSides, (std::vector<int>{10}));
  DmFree(stage_.text);
  stage_.text = nullptr;
  DmFree(stage_.modules);
  stage_.modules = nullptr;

  // Nothing decodes: every size of every candidate is tried, and nothing is left behind.
  StepLog none;
  g_log = &none;
  none.sizes = {12, 10, 14};
  EXPECT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), ERR_NOT_FOUND);
  EXPECT_EQ(none.fitted, (std::vector<int>{0, 1}));
  EXPECT_EQ(none.decodedSides, (std::vector<int>{12, 10, 14, 12, 10, 14}));
  EXPECT_EQ(stage_.text, nullptr);
  EXPECT_EQ(DmAllocStats().live, live);
}

// A candidate whose mesh fitted but none of whose sizes decoded leaves its outer corners for a
// later reader, in the order tried and up to the caller's capacity; a candidate whose fit
// failed leaves none, and what the stage reads stays the same with or without the record.
TEST_F(MeshDriverTest, FittedOutlinesThatDidNotDecodeAreKept) {
  struct Case {
    int capacity;
    int decodeAtCall;  // -1: nothing decodes
    int status;
    int kept;
  };
  for (const Case& c : {Case{8, 2, OK, 2}, Case{8, -1, ERR_NOT_FOUND, 3},
                        Case{1, -1, ERR_NOT_FOUND, 1}, Case{0, -1, ERR_NOT_FOUND, 0}}) {
    StepLog log;
    g_log = &log;
    log.failFitFor = 1;  // candidates 0, 2 and 3 fit, one size each
    log.decodeAtCall = c.decodeAtCall;
    Candidates(4);
    Point outlines[4 * 8];
    stage_.outlines = outlines;
    stage_.outlineCapacity = c.capacity;
    EXPECT_EQ(DecodeByMeshWith(&stage_, &kFakeSteps), c.status) << c.capacity;
    ASSERT_EQ(stage_.outlineCount, c.kept) << c.capacity << " " << c.decodeAtCall;
    for (int k = 0; k < c.kept; ++k) {
      // Clockwise on screen from the finder's corner, as a decoded symbol's corners are: the
      // stand-in's nodes put the L's corner at (10, 30), the top of arm A at (10, 10).
      const Point* q = outlines + 4 * k;
      EXPECT_EQ(q[0].x, 10);
      EXPECT_EQ(q[0].y, 30);
      EXPECT_EQ(q[1].x, 10);
      EXPECT_EQ(q[1].y, 10);
      EXPECT_EQ(q[2].x, 30);
      EXPECT_EQ(q[2].y, 10);
      EXPECT_EQ(q[3].x, 30);
      EXPECT_EQ(q[3].y, 30);
    }
    DmFree(stage_.text);
    DmFree(stage_.modules);
    DmFree(stage_.candidates);
    stage_ = MeshStage{};
  }
  g_log = &log_;
}

TEST(DecodeModuleGridTest, HandsTheMatrixToTheSymbolDecoder) {
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText("MESH", testkit::Scheme::Ascii, &symbol, 12, 12));
  MeshStage stage{};
  ASSERT_EQ(DecodeModuleGrid(&stage, symbol.cells.data(), 12), OK);
  ASSERT_NE(stage.text, nullptr);
  // The Pad codewords that follow the data add nothing to the text.
  EXPECT_EQ(std::string(stage.text, stage.textLength), "MESH");
  DmFree(stage.text);

  // Turned by a quarter the finder is in the wrong place and nothing decodes.
  const testkit::Modules turned = testkit::RotateClockwise(symbol);
  MeshStage other{};
  EXPECT_NE(DecodeModuleGrid(&other, turned.cells.data(), 12), OK);
  EXPECT_EQ(other.text, nullptr);
}

// The whole stage over rendered symbols, the candidate built from the drawn corners.
class MeshStageSceneTest : public ::testing::Test {
 protected:
  void Decode(int size, const testkit::SceneParams& params, const std::string& text,
              int expectedStatus = OK) {
    testkit::Modules symbol;
    ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, size, size));
    std::string error;
    ASSERT_TRUE(meshtest::RenderStageScene(symbol, params, &scene_, &error)) << error;
    MeshStage stage{scene_.pixels.data(),
                    scene_.scene.image.width,
                    scene_.scene.image.height,
                    scene_.scene.image.width,
                    nullptr,
                    0,
                    &scene_.candidate,
                    1};
    ASSERT_EQ(DecodeByMesh(&stage), expectedStatus) << size;
    if (expectedStatus == OK) {
      // Text up to the zero byte of a Pad.
      EXPECT_EQ(std::string(stage.text), text) << size;
    }
    DmFree(stage.text);
    DmFree(stage.modules);
  }
  meshtest::StageScene scene_;
};

TEST_F(MeshStageSceneTest, FlatSymbolsOfOneTwoAndFourRegionsPerSide) {
  const struct {
    int size;
    double moduleSize;
  } cases[] = {{10, 8.0}, {14, 5.0}, {26, 4.0}, {32, 5.0}, {52, 4.0}, {64, 4.0}};
  for (const auto& c : cases) {
    Decode(c.size, meshtest::FlatParams(c.moduleSize), "S" + std::to_string(c.size));
  }
}

// The budget's count: a real fit reports the pixels its scans read, and counting changes nothing
// it finds.
TEST_F(MeshStageSceneTest, AFitCountsThePixelsItsScansRead) {
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText("COUNTED", testkit::Scheme::Ascii, &symbol, 32, 32));
  std::string error;
  ASSERT_TRUE(meshtest::RenderStageScene(symbol, meshtest::FlatParams(5.0), &scene_, &error));
  MeshContext counted;
  meshtest::InitStageContext(&counted, &scene_);
  std::int64_t sampled = 0;
  counted.sampled = &sampled;
  MeshContext plain;
  meshtest::InitStageContext(&plain, &scene_);
  ASSERT_EQ(FitCandidateMesh(&counted), OK);
  ASSERT_EQ(FitCandidateMesh(&plain), OK);
  const std::int64_t pixels =
      static_cast<std::int64_t>(scene_.scene.image.width) * scene_.scene.image.height;
  // Many lines across a symbol of 32 x 32 modules: more than the image's width, less than the
  // budget allows.
  EXPECT_GT(sampled, scene_.scene.image.width);
  EXPECT_LT(sampled, MESH_STAGE_WORK_IMAGES * pixels);
  EXPECT_EQ(counted.sizeCount, plain.sizeCount);
  for (int k = 0; k < NODE_GRID_COUNT; ++k) {
    EXPECT_EQ(counted.nodes[k].x, plain.nodes[k].x) << k;
    EXPECT_EQ(counted.nodes[k].y, plain.nodes[k].y) << k;
  }
  ReleaseMesh(&counted);
  ReleaseMesh(&plain);
}

TEST_F(MeshStageSceneTest, BentSymbols) {
  const struct {
    int size;
    double bend;
  } cases[] = {{20, 50.0}, {36, 45.0}};
  for (const auto& c : cases) {
    testkit::SceneParams p = meshtest::FlatParams(5.0);
    p.bendDegrees = c.bend;
    Decode(c.size, p, "BENT " + std::to_string(c.size));
  }
}

TEST_F(MeshStageSceneTest, EveryAllocationFailureOnlyEndsACandidate) {
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText("ALLOC", testkit::Scheme::Ascii, &symbol, 32, 32));
  std::string error;
  ASSERT_TRUE(meshtest::RenderStageScene(symbol, meshtest::FlatParams(5.0), &scene_, &error));
  MeshStage stage{scene_.pixels.data(),
                  scene_.scene.image.width,
                  scene_.scene.image.height,
                  scene_.scene.image.width,
                  nullptr,
                  0,
                  &scene_.candidate,
                  1};
  const long long live = DmAllocStats().live;
  DmAllocResetStats();
  ASSERT_EQ(DecodeByMesh(&stage), OK);
  const long long allocations = DmAllocStats().allocations;
  DmFree(stage.text);
  stage.text = nullptr;
  DmFree(stage.modules);
  stage.modules = nullptr;
  ASSERT_EQ(DmAllocStats().live, live);
  for (long long k = 1; k <= allocations; ++k) {
    DmAllocFailAt(k);
    const int status = DecodeByMesh(&stage);
    DmAllocFailAt(0);
    EXPECT_TRUE(status == OK || status == ERR_NOT_FOUND) << "allocation " << k;
    DmFree(stage.text);
    stage.text = nullptr;
    DmFree(stage.modules);
    stage.modules = nullptr;
    EXPECT_EQ(DmAllocStats().live, live) << "allocation " << k;
  }
}

}  // namespace
}  // namespace dm

namespace dm {
namespace {

// The plug-in as a host uses it, in-process: one decode through the descriptor's entry.
struct HostDecode {
  int status = 0;
  std::string text;
};

HostDecode DecodeThroughPlugin(std::vector<uint8>* pixels, int width, int height) {
  const PluginDescriptor* descriptor = PluginDescriptorRecord();
  ImageDesc image{};
  image.magic = DM2D_IMAGE_MAGIC;
  image.version = DM2D_IMAGE_VERSION;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.stride = static_cast<std::uint32_t>(width);
  image.pixels = pixels->data();
  DecodeResult* results = nullptr;
  int count = 0;
  HostDecode out;
  out.status = descriptor->Decode(nullptr, nullptr, &image, &results, &count);
  if (out.status == DM2D_OK && results != nullptr && count == 1) {
    out.text.assign(results[0].text, results[0].length);
  }
  if (results != nullptr) {
    descriptor->ReleaseResults(results, count);
  }
  return out;
}

bool OnlyTwoLevels(const std::vector<uint8>& pixels) {
  for (uint8 v : pixels) {
    if (v != 0 && v != 255) {
      return false;
    }
  }
  return true;
}

struct EndToEndCase {
  const char* what;
  int size;
  double moduleSize;
  double bendDegrees;
  bool secondStage;  // the first stage cannot read it
};

class EndToEndTest : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEndTest, DecodesThroughThePlugin) {
  const EndToEndCase& c = GetParam();
  const std::string text = "WRAPPED ROUND A CAN " + std::to_string(c.size);
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.size, c.size));
  testkit::SceneParams params;
  params.moduleSize = c.moduleSize;
  params.bendDegrees = c.bendDegrees;
  params.quietZone = 3.0;
  params.dark = 30.0;
  params.light = 220.0;
  params.blurSigma = 0.4;
  params.noiseSigma = 1.5;
  params.supersample = 2;
  testkit::Scene scene;
  std::string error;
  ASSERT_TRUE(testkit::RenderScene(symbol, params, &scene, &error)) << error;
  std::vector<uint8> pixels = scene.image.pixels;
  const std::vector<uint8> original = pixels;
  const HostDecode result = DecodeThroughPlugin(&pixels, scene.image.width, scene.image.height);
  ASSERT_EQ(result.status, DM2D_OK) << c.what;
  EXPECT_EQ(std::string(result.text.c_str()), text) << c.what;
  EXPECT_EQ(PluginDescriptorRecord()->GetSymbolSeen(), 1) << c.what;
  if (c.secondStage) {
    EXPECT_TRUE(OnlyTwoLevels(pixels)) << c.what << ": the host's pixels are binarised";
    EXPECT_NE(pixels, original);
  } else {
    EXPECT_EQ(pixels, original) << c.what << ": the first stage leaves the pixels alone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    MeshStage, EndToEndTest,
    ::testing::Values(EndToEndCase{"flat 20 x 20", 20, 5.0, 0.0, false},
                      EndToEndCase{"64 x 64 bent by 50 degrees", 64, 5.0, 50.0, true},
                      EndToEndCase{"80 x 80 bent by 40 degrees", 80, 4.0, 40.0, true}));

}  // namespace
}  // namespace dm
