// The mesh record and its region rules.
#include "mesh/mesh_record.h"

#include <gtest/gtest.h>

#include "foundation/alloc.h"
#include "mesh/context.h"

namespace dm {
namespace {

// The comparison is exact and depends on direction: the same line with its ends swapped counts as
// different, so the tests also pin which end comes first.
bool SameSegment(Segment a, Segment b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// An upright L: arm A up from (10, 110), arm B to the right.
const CandidateBlock kBlock{Segment{10, 110, 10, 10}, Segment{10, 110, 110, 110}, Point{10, 110},
                            99};

// The destructor destroys whatever mesh SetupMesh left in the context, so cleanup also happens
// when an ASSERT leaves the test early. Tests using the fixture must not destroy that mesh
// themselves.
struct ContextFixture {
  MeshContext context{};
  ContextFixture() { context.block = kBlock; }
  ~ContextFixture() { DestroyMesh(context.mesh); }
};

TEST(MeshRules, RegionsForModules) {
  // The pairs sit on both sides of each change in the result: 28 modules still give one region and
  // 29 give two, while 153 give six and 154 give 0, the answer for a count that fits no mesh.
  const std::pair<int, int> cases[] = {{-3, 0},  {0, 0},   {4, 0},    {5, 1},   {28, 1},
                                       {29, 2},  {57, 2},  {58, 4},   {111, 4}, {112, 6},
                                       {153, 6}, {154, 0}, {10000, 0}};
  for (auto [n, regions] : cases) {
    EXPECT_EQ(RegionsForModules(n), regions) << n;
  }
}

TEST(MeshRecord, FreshMeshHasOnlyTheArms) {
  Mesh* mesh = nullptr;
  ASSERT_EQ(CreateMesh(kBlock, 2, &mesh), OK);
  EXPECT_EQ(mesh->regionsPerSide, 2);
  EXPECT_EQ(mesh->block.spare, 99);
  // All six pieces of both arms are set, even though this mesh has only two regions per side.
  // Pieces of one row line are adjacent in hEdges, but pieces of one column line are 7 apart in
  // vEdges, because each region row there holds seven column lines.
  for (int piece = 0; piece < MESH_MAX_REGIONS; ++piece) {
    EXPECT_TRUE(IsEdgeFitted(mesh, 0, piece, ROW_LINE)) << piece;
    EXPECT_TRUE(SameSegment(mesh->hEdges[piece].line, kBlock.armB));
    EXPECT_EQ(mesh->hEdges[piece].moduleCount, 0);
    EXPECT_TRUE(IsEdgeFitted(mesh, piece, 0, COLUMN_LINE)) << piece;
    EXPECT_TRUE(SameSegment(mesh->vEdges[piece * 7].line, kBlock.armA));
    EXPECT_EQ(mesh->vEdges[piece * 7].moduleCount, 0);
  }
  int fitted = 0;
  for (int i = 0; i < MESH_EDGE_COUNT; ++i) {
    fitted += mesh->hEdges[i].state == EDGE_FITTED ? 1 : 0;
    fitted += mesh->vEdges[i].state == EDGE_FITTED ? 1 : 0;
  }
  // Six pieces of arm B plus six of arm A make 12, so no other edge may start out fitted.
  EXPECT_EQ(fitted, 12);
  EXPECT_EQ(EstimateRegionPitch(mesh), 0);
  DestroyMesh(mesh);
}

TEST(MeshRecord, EdgeIndexesOutsideTheMeshAreRefused) {
  Mesh* mesh = nullptr;
  // With six regions per side, lines run from 0 to 6 and pieces from 0 to 5. The first index is
  // the line for ROW_LINE but the piece for COLUMN_LINE, so (6, 5) is valid only as a row edge and
  // (5, 6) only as a column edge.
  ASSERT_EQ(CreateMesh(kBlock, 6, &mesh), OK);
  const Segment s{1, 2, 3, 4};
  EXPECT_EQ(SetEdge(mesh, 6, 5, ROW_LINE, s, 1, EDGE_FITTED), OK);     // last row line
  EXPECT_EQ(SetEdge(mesh, 5, 6, COLUMN_LINE, s, 1, EDGE_FITTED), OK);  // last column line
  EXPECT_EQ(SetEdge(mesh, 7, 0, ROW_LINE, s, 1, EDGE_FITTED), ERR_BAD_ARG);
  EXPECT_EQ(SetEdge(mesh, 0, 6, ROW_LINE, s, 1, EDGE_FITTED), ERR_BAD_ARG);
  EXPECT_EQ(SetEdge(mesh, 6, 0, COLUMN_LINE, s, 1, EDGE_FITTED), ERR_BAD_ARG);
  EXPECT_EQ(SetEdge(mesh, -1, 0, COLUMN_LINE, s, 1, EDGE_FITTED), ERR_BAD_ARG);
  EXPECT_EQ(MarkCovered(mesh, 0, 7, COLUMN_LINE), ERR_BAD_ARG);
  EXPECT_FALSE(IsEdgeFitted(mesh, 0, -1, ROW_LINE));
  EXPECT_FALSE(IsRegionDone(mesh, 6, 0));
  EXPECT_EQ(SetEdge(nullptr, 0, 0, ROW_LINE, s, 1, EDGE_FITTED), ERR_BAD_ARG);
  DestroyMesh(mesh);
}

TEST(MeshRecord, FindFittedEdgeLooksBackAlongTheLine) {
  Mesh* mesh = nullptr;
  ASSERT_EQ(CreateMesh(kBlock, 4, &mesh), OK);
  const Segment far{60, 0, 60, 100};
  SetEdge(mesh, 1, 2, COLUMN_LINE, far, 12, EDGE_FITTED);  // column line 2, row 1
  Segment line{};
  // The search starts at row 3 and steps down to the piece fitted at row 1. It never looks
  // forward, so the same search from row 0 finds nothing.
  EXPECT_EQ(FindFittedEdge(mesh, 3, 2, COLUMN_LINE, &line), OK);
  EXPECT_TRUE(SameSegment(line, far));
  EXPECT_EQ(FindFittedEdge(mesh, 0, 2, COLUMN_LINE, &line), ERR_NOT_FOUND);
  EXPECT_EQ(FindFittedEdge(mesh, 3, 0, ROW_LINE, &line), ERR_NOT_FOUND);
  EXPECT_EQ(FindFittedEdge(mesh, 0, 3, ROW_LINE, &line), OK);  // row line 0 is arm B
  EXPECT_TRUE(SameSegment(line, kBlock.armB));
  EXPECT_EQ(FindFittedEdge(mesh, -1, 2, COLUMN_LINE, &line), ERR_NOT_FOUND);

  Segment column{}, row{};
  Point start{};
  // Region (2, 2): column line 2 is known from row 1, row line 2 not at all.
  EXPECT_EQ(RegionStartLines(mesh, 2, 2, &column, &row, &start), ERR_NOT_FOUND);
  // Region (0, 2): nothing of column line 2 at or below row 0.
  EXPECT_EQ(RegionStartLines(mesh, 0, 2, &column, &row, &start), ERR_NOT_FOUND);
  SetEdge(mesh, 0, 2, COLUMN_LINE, far, 12, EDGE_FITTED);
  // With row 0 fitted as well, both start lines exist, and the corner is their crossing: x = 60
  // meets arm B at y = 110.
  ASSERT_EQ(RegionStartLines(mesh, 0, 2, &column, &row, &start), OK);
  EXPECT_TRUE(SameSegment(column, far));
  EXPECT_TRUE(SameSegment(row, kBlock.armB));
  EXPECT_EQ(start.x, 60);
  EXPECT_EQ(start.y, 110);
  // A column line parallel to the row line gives no start corner.
  SetEdge(mesh, 0, 3, COLUMN_LINE, Segment{0, 50, 100, 50}, 12, EDGE_FITTED);
  EXPECT_EQ(RegionStartLines(mesh, 0, 3, &column, &row, &start), ERR_NOT_FOUND);
  DestroyMesh(mesh);
}

TEST(MeshRecord, RegionDone) {
  Mesh* mesh = nullptr;
  ASSERT_EQ(CreateMesh(kBlock, 2, &mesh), OK);
  const Segment s{0, 0, 1, 1};
  EXPECT_FALSE(IsRegionDone(mesh, 0, 0));
  // A covered far piece finishes a region by itself, whereas a fitted one does not: region (0, 1)
  // below needs both its far row piece and its far column piece fitted.
  MarkCovered(mesh, 1, 0, ROW_LINE);  // the far row-line piece alone, covered
  EXPECT_TRUE(IsRegionDone(mesh, 0, 0));
  SetEdge(mesh, 1, 1, ROW_LINE, s, 10, EDGE_FITTED);  // region (0, 1): far row only fitted
  EXPECT_FALSE(IsRegionDone(mesh, 0, 1));
  SetEdge(mesh, 0, 2, COLUMN_LINE, s, 10, EDGE_FITTED);
  EXPECT_TRUE(IsRegionDone(mesh, 0, 1));
  MarkCovered(mesh, 1, 2, COLUMN_LINE);  // region (1, 1): far column covered
  EXPECT_TRUE(IsRegionDone(mesh, 1, 1));
  DestroyMesh(mesh);
}

TEST(MeshRecord, RecordRegionBlockTwoColumnsWide) {
  ContextFixture f;
  ASSERT_TRUE(SetupMesh(&f.context, 40));  // 2 regions of 20
  const Segment rowLine{10, 30, 110, 30};
  const Segment columnLine{90, 110, 90, 10};
  // The block is two columns wide and one row high, so the 36 modules along its row line are split
  // into 18 for each piece, while the 18 along its column line stay whole.
  ASSERT_EQ(RecordRegionBlock(&f.context, 0, 0, rowLine, 36, columnLine, 18, 2, 1), OK);
  Mesh* mesh = f.context.mesh;
  for (int j = 0; j < 2; ++j) {
    const MeshEdge& e = mesh->hEdges[1 * 6 + j];
    EXPECT_EQ(e.state, EDGE_FITTED) << j;
    EXPECT_TRUE(SameSegment(e.line, rowLine));
    EXPECT_EQ(e.moduleCount, 18);
  }
  const MeshEdge& farColumn = mesh->vEdges[0 * 7 + 2];
  EXPECT_EQ(farColumn.state, EDGE_FITTED);
  EXPECT_TRUE(SameSegment(farColumn.line, columnLine));
  EXPECT_EQ(farColumn.moduleCount, 18);
  EXPECT_EQ(mesh->vEdges[0 * 7 + 1].state, EDGE_COVERED);
  EXPECT_TRUE(IsRegionDone(mesh, 0, 0));
  EXPECT_TRUE(IsRegionDone(mesh, 0, 1));
  EXPECT_FALSE(IsRegionDone(mesh, 1, 0));
  // Pitch from column lines 2 and 0 along arm B: 80 pixels over two regions.
  EXPECT_EQ(EstimateRegionPitch(mesh), 40);
  // A block reaching past the mesh writes nothing.
  EXPECT_EQ(RecordRegionBlock(&f.context, 5, 0, rowLine, 36, columnLine, 18, 1, 2), ERR_BAD_ARG);
  EXPECT_EQ(mesh->hEdges[6 * 6].state, EDGE_UNSET);
}

TEST(MeshRecord, PitchFromRowLinesWhenNoColumnLine) {
  Mesh* mesh = nullptr;
  ASSERT_EQ(CreateMesh(kBlock, 4, &mesh), OK);
  SetEdge(mesh, 3, 1, ROW_LINE, Segment{10, 35, 110, 35}, 12, EDGE_FITTED);  // 75 px, 3 regions
  EXPECT_EQ(EstimateRegionPitch(mesh), 25);
  // The lines are 7 pixels apart along arm B, and 7 / 2 = 3.5 rounds up to 4. A region count of
  // zero gives a pitch of 0 instead of a division.
  EXPECT_EQ(RegionPitchBetween(Segment{0, 0, 0, 10}, Segment{7, 0, 7, 10}, 2, kBlock.armB), 4);
  EXPECT_EQ(RegionPitchBetween(Segment{0, 0, 0, 10}, Segment{7, 0, 7, 10}, 0, kBlock.armB), 0);
  DestroyMesh(mesh);
}

TEST(MeshRules, SetupMeshAndRegionSpan) {
  ContextFixture f;
  EXPECT_FALSE(SetupMesh(&f.context, 4));
  EXPECT_EQ(f.context.mesh, nullptr);
  EXPECT_EQ(RegionSpan(&f.context, 12), 0);  // no modules-per-region figure yet
  ASSERT_TRUE(SetupMesh(&f.context, 12));
  Mesh* first = f.context.mesh;
  EXPECT_EQ(f.context.regionsPerSide, 1);
  EXPECT_EQ(f.context.modulesPerRegion, 12);
  struct Case {
    int count;
    int span;
  };
  // The span is the count divided by 12 modules per region, rounded to nearest with halves going
  // up: 18 / 12 = 1.5 gives 2, 17 gives 1, and 5 gives 0.
  for (Case c : {Case{18, 2}, Case{17, 1}, Case{6, 1}, Case{5, 0}, Case{12, 1}, Case{30, 3}}) {
    EXPECT_EQ(RegionSpan(&f.context, c.count), c.span) << c.count;
  }
  EXPECT_FALSE(SetupMesh(&f.context, 200));  // no region count: everything kept
  EXPECT_EQ(f.context.mesh, first);
  EXPECT_EQ(f.context.regionsPerSide, 1);
  // A successful setup replaces the mesh, so the pointer in first must not be used after this
  // call.
  ASSERT_TRUE(SetupMesh(&f.context, 60));
  EXPECT_EQ(f.context.regionsPerSide, 4);
  EXPECT_EQ(f.context.modulesPerRegion, 15);
  EXPECT_EQ(f.context.mesh->regionsPerSide, 4);
  EXPECT_EQ(RegionSpan(&f.context, 20), 1);
  // The replacement cannot be allocated: the old mesh and fields stay.
  Mesh* current = f.context.mesh;
  // A count of 36 does have a valid region count, so only the forced allocation failure can refuse
  // it. An unchanged live count shows that nothing leaked and that the old mesh was not freed.
  const long long live = DmAllocStats().live;
  DmAllocFailAt(1);
  EXPECT_FALSE(SetupMesh(&f.context, 36));
  DmAllocFailAt(0);
  EXPECT_EQ(f.context.mesh, current);
  EXPECT_EQ(f.context.regionsPerSide, 4);
  EXPECT_EQ(DmAllocStats().live, live);
}

}  // namespace
}  // namespace dm
