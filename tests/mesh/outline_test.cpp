#include "mesh/outline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/alloc.h"
#include "mesh/mesh_driver.h"
#include "tests/mesh/region_scene.h"

namespace dm {
namespace {

using meshtest::FlatParams;
using meshtest::InitStageContext;
using meshtest::RegionLayout;
using meshtest::RenderStageScene;
using meshtest::StageScene;

const MeshEdge& RowPiece(const MeshContext& c, int line, int piece) {
  return c.mesh->hEdges[line * MESH_MAX_REGIONS + piece];
}
const MeshEdge& ColumnPiece(const MeshContext& c, int line, int piece) {
  return c.mesh->vEdges[piece * NODE_GRID_SIDE + line];
}

bool SameSegment(Segment a, Segment b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// A context over a blank page: any trace on it fails, so a fit that succeeds there did not
// trace.
struct BlankPage {
  std::vector<uint8> pixels = std::vector<uint8>(200 * 200, 255);
  MeshCandidate candidate{{40, 160, 40, 40, 40, 160, 160, 160, 40, 160, 0}};
  MeshContext context{};
  BlankPage() { InitMeshContext(&context, pixels.data(), 200, 200, 200, &candidate); }
  ~BlankPage() { ReleaseMesh(&context); }
};

SideTrace FinishedTrace(Segment edge, int count) {
  SideTrace t{};
  t.innerLine = edge;
  t.outerLine = edge;
  t.edge = edge;
  t.moduleCount = count;
  t.lastRegion = 1;
  return t;
}

TEST(OutlineTest, SingleRegionWithLightBeyondBothSidesIsRecordedWithoutANewTrace) {
  BlankPage page;
  const Segment rowEdge{40, 40, 160, 40};
  const Segment columnEdge{160, 160, 160, 40};
  SideTrace row = FinishedTrace(rowEdge, 12);
  SideTrace column = FinishedTrace(columnEdge, 12);
  ASSERT_EQ(FitSingleRegion(&page.context, &row, &column), OK);
  ASSERT_NE(page.context.mesh, nullptr);
  EXPECT_EQ(page.context.regionsPerSide, 1);
  EXPECT_EQ(page.context.modulesPerRegion, 12);
  const MeshEdge& far_row = RowPiece(page.context, 1, 0);
  const MeshEdge& far_column = ColumnPiece(page.context, 1, 0);
  EXPECT_EQ(far_row.state, EDGE_FITTED);
  EXPECT_EQ(far_row.moduleCount, 12);
  EXPECT_TRUE(SameSegment(far_row.line, rowEdge));
  EXPECT_EQ(far_column.state, EDGE_FITTED);
  EXPECT_EQ(far_column.moduleCount, 12);
  EXPECT_TRUE(SameSegment(far_column.line, columnEdge));
  EXPECT_EQ(row.lastRegion, 1);  // the caller's traces are left alone
  EXPECT_EQ(column.lastRegion, 1);
}

TEST(OutlineTest, SingleRegionNeedsTheColumnCountWithinHalfARegionOfTheRowCount) {
  struct Case {
    int rowCount;
    int columnCount;
    int expected;
  };
  const Case cases[] = {
      {12, 18, ERR_NOT_FOUND},  // RegionSpan(18) = trunc(18 / 12 + 0.5) = 2
      {12, 16, OK},             // 1.83
      {18, 12, OK},             // 1.17
      {20, 10, OK},             // exactly 1.0
      {22, 10, ERR_NOT_FOUND},  // 0.95: less than half a region
  };
  for (const Case& c : cases) {
    BlankPage page;
    SideTrace row = FinishedTrace(Segment{40, 40, 160, 40}, c.rowCount);
    SideTrace column = FinishedTrace(Segment{160, 160, 160, 40}, c.columnCount);
    EXPECT_EQ(FitSingleRegion(&page.context, &row, &column), c.expected)
        << c.rowCount << " / " << c.columnCount;
  }
}

TEST(OutlineTest, SingleRegionWithoutMemoryForTheMeshFailsCleanly) {
  BlankPage page;
  SideTrace row = FinishedTrace(Segment{40, 40, 160, 40}, 14);
  SideTrace column = FinishedTrace(Segment{160, 160, 160, 40}, 14);
  const long long live = DmAllocStats().live;
  DmAllocFailAt(1);
  EXPECT_EQ(FitSingleRegion(&page.context, &row, &column), ERR_NOT_FOUND);
  DmAllocFailAt(0);
  EXPECT_EQ(page.context.mesh, nullptr);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(OutlineTest, AnOuterLineParallelToTheArmEndsTheFit) {
  BlankPage page;
  // A row side with a dark band beyond it is traced again from where its outer line crosses
  // arm A; an outer line along arm A has no such point.
  SideTrace row = FinishedTrace(Segment{40, 40, 160, 40}, 14);
  row.lastRegion = 0;
  row.outerLine = Segment{50, 160, 50, 40};
  SideTrace column = FinishedTrace(Segment{160, 160, 160, 40}, 14);
  EXPECT_EQ(FitSingleRegion(&page.context, &row, &column), ERR_NOT_FOUND);
  EXPECT_EQ(page.context.mesh, nullptr);

  // The same for the retrace from the outer lines.
  row.lastRegion = 1;
  EXPECT_FALSE(RetraceFromOuter(&page.context, &row, &column));
}

TEST(OutlineTest, WalkArmRefusesParallelBorders) {
  BlankPage page;
  // The far column border of the first region runs along arm B: the next region has no corner.
  SideTrace row = FinishedTrace(Segment{40, 40, 160, 40}, 14);
  SideTrace column = FinishedTrace(Segment{40, 150, 160, 150}, 14);
  column.lastRegion = 0;
  EXPECT_FALSE(WalkArm(&page.context, row, column, ALONG_ARM_B));
  EXPECT_EQ(page.context.mesh, nullptr);
}

class OutlineSceneTest : public ::testing::Test {
 protected:
  void Render(const testkit::Modules& symbol, double moduleSize = 6.0) {
    std::string error;
    ASSERT_TRUE(RenderStageScene(symbol, FlatParams(moduleSize), &scene_, &error)) << error;
    InitStageContext(&context_, &scene_);
  }
  void TearDown() override { ReleaseMesh(&context_); }

  StageScene scene_;
  MeshContext context_{};
};

TEST_F(OutlineSceneTest, OneRegionSymbol) {
  Render(RegionLayout(1, 1, 16, 16));
  ASSERT_TRUE(FitOutline(&context_));
  EXPECT_EQ(context_.regionsPerSide, 1);
  EXPECT_EQ(context_.modulesPerRegion, 16);
  EXPECT_EQ(RowPiece(context_, 1, 0).moduleCount, 16);
  EXPECT_EQ(ColumnPiece(context_, 1, 0).moduleCount, 16);
  EXPECT_TRUE(IsRegionDone(context_.mesh, 0, 0));
}

TEST_F(OutlineSceneTest, TwoByTwoSymbolIsWalkedAlongArmB) {
  Render(RegionLayout(2, 2, 16, 16));
  SideTrace row{};
  SideTrace column{};
  const CandidateBlock& block = context_.block;
  ASSERT_TRUE(FitRegionSides(&context_, block, block.corner, block.corner, &row, &column, 0));
  EXPECT_EQ(row.lastRegion, 0);
  EXPECT_EQ(column.lastRegion, 0);
  ASSERT_TRUE(WalkArm(&context_, row, column, ALONG_ARM_B));
  EXPECT_EQ(context_.regionsPerSide, 2);
  EXPECT_EQ(context_.modulesPerRegion, 16);
  // Regions (0, 0) and (0, 1): row line 1 pieces 0 and 1, column lines 1 and 2 along row 0.
  EXPECT_EQ(RowPiece(context_, 1, 0).state, EDGE_FITTED);
  EXPECT_EQ(RowPiece(context_, 1, 1).state, EDGE_FITTED);
  EXPECT_EQ(ColumnPiece(context_, 1, 0).state, EDGE_FITTED);
  EXPECT_EQ(ColumnPiece(context_, 2, 0).state, EDGE_FITTED);
  EXPECT_EQ(RowPiece(context_, 1, 1).moduleCount, 16);
  EXPECT_EQ(ColumnPiece(context_, 2, 0).moduleCount, 16);
  EXPECT_FALSE(IsRegionDone(context_.mesh, 1, 0));

  // The regions the walk did not reach are fitted from their nearest known borders.
  FitRegion(&context_, 1, 0);
  FitRegion(&context_, 1, 1);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      EXPECT_TRUE(IsRegionDone(context_.mesh, r, c)) << r << "," << c;
    }
  }
  EXPECT_EQ(RowPiece(context_, 2, 1).moduleCount, 16);
  EXPECT_EQ(ColumnPiece(context_, 2, 1).moduleCount, 16);
}

// Three regions of 20 module columns along arm B, two of 16 module rows along arm A: along B
// the total of 60 gives 4 regions of 15, each 20-column region spans one of them, and the walk
// ends at column offset 3; along A the total of 32 gives the 2 regions that the walk covers.
TEST_F(OutlineSceneTest, AWalkThatFallsShortAlongArmBIsTriedAlongArmA) {
  Render(RegionLayout(3, 2, 20, 16), 5.0);
  SideTrace row{};
  SideTrace column{};
  const CandidateBlock& block = context_.block;
  ASSERT_TRUE(FitRegionSides(&context_, block, block.corner, block.corner, &row, &column, 0));
  EXPECT_EQ(row.moduleCount, 20);
  EXPECT_EQ(column.moduleCount, 16);
  EXPECT_FALSE(WalkArm(&context_, row, column, ALONG_ARM_B));
  EXPECT_EQ(context_.regionsPerSide, 4);
  EXPECT_EQ(context_.modulesPerRegion, 15);

  ReleaseMesh(&context_);
  ASSERT_TRUE(FitOutline(&context_));
  EXPECT_EQ(context_.regionsPerSide, 2);
  EXPECT_EQ(context_.modulesPerRegion, 16);
  EXPECT_EQ(ColumnPiece(context_, 1, 0).state, EDGE_FITTED);
  EXPECT_EQ(ColumnPiece(context_, 1, 1).state, EDGE_FITTED);
  EXPECT_EQ(RowPiece(context_, 1, 0).state, EDGE_FITTED);
  EXPECT_EQ(RowPiece(context_, 2, 0).state, EDGE_FITTED);
  EXPECT_EQ(RowPiece(context_, 2, 1).state, EDGE_UNSET);
}

TEST_F(OutlineSceneTest, FitRegionLeavesADoneRegionAlone) {
  Render(RegionLayout(1, 1, 18, 18));
  ASSERT_TRUE(FitOutline(&context_));
  const Mesh before = *context_.mesh;
  FitRegion(&context_, 0, 0);
  EXPECT_EQ(std::memcmp(&before, context_.mesh, sizeof(Mesh)), 0);

  MeshContext empty{};
  FitRegion(&empty, 0, 0);  // no mesh: nothing to do
  EXPECT_EQ(empty.mesh, nullptr);
}

TEST_F(OutlineSceneTest, NoSymbolNoOutline) {
  testkit::Modules blank;
  blank.rows = blank.columns = 16;
  blank.cells.assign(256, 0);
  Render(blank);
  EXPECT_FALSE(FitOutline(&context_));
}

}  // namespace
}  // namespace dm
