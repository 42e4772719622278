#include "mesh/nodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace dm {
namespace {

// A mesh over an ideal axis-aligned grid: row line i is y = bottom - i * pitch (row line 0, arm
// B, at the bottom), column line j is x = left + j * pitch (column line 0, arm A, at the left).
struct GridMesh {
  Mesh mesh{};
  MeshContext context{};
  int left = 100;
  int bottom = 400;
  int pitch = 50;

  explicit GridMesh(int regions, bool fitAll = true) {
    mesh.regionsPerSide = regions;
    context.mesh = &mesh;
    context.regionsPerSide = regions;
    for (int r = 0; r <= (fitAll ? regions : 0); ++r) {
      for (int c = 0; c < regions; ++c) {
        SetRow(r, c, RowLine(r), 0);
        SetColumn(r, c, ColumnLine(r), 0);
      }
    }
  }
  Segment RowLine(int i) const {
    const int y = bottom - i * pitch;
    return Segment{left, y, left + 6 * pitch, y};
  }
  Segment ColumnLine(int j) const {
    const int x = left + j * pitch;
    return Segment{x, bottom, x, bottom - 6 * pitch};
  }
  Point Ideal(int i, int j) const { return Point{left + j * pitch, bottom - i * pitch}; }
  // Piece `piece` of row line `line`.
  void SetRow(int line, int piece, Segment s, int count, int state = EDGE_FITTED) {
    mesh.hEdges[line * MESH_MAX_REGIONS + piece] = MeshEdge{s, count, state};
  }
  // Piece `piece` (a region row) of column line `line`.
  void SetColumn(int line, int piece, Segment s, int count, int state = EDGE_FITTED) {
    mesh.vEdges[piece * NODE_GRID_SIDE + line] = MeshEdge{s, count, state};
  }
  Point Node(int i, int j) const { return context.nodes[i * NODE_GRID_SIDE + j]; }
  void ClearNodes() {
    for (Point& p : context.nodes) {
      p = Point{-1, -1};
    }
  }
};

void ExpectPoint(Point actual, Point expected, const char* what) {
  EXPECT_EQ(actual.x, expected.x) << what;
  EXPECT_EQ(actual.y, expected.y) << what;
}

TEST(NodesTest, ANodeTakesTheFirstCrossingWhenAllAgreeWithinFourPixels) {
  GridMesh g(2);
  // Through node (1, 1): row line 1 pieces 0 and 1, column line 1 pieces 0 and 1, 2 pixels
  // apart: the four crossings span a 2 x 2 square (squared distance up to 8).
  g.SetRow(1, 0, Segment{0, 350, 400, 350}, 0);
  g.SetRow(1, 1, Segment{0, 352, 400, 352}, 0);
  g.SetColumn(1, 0, Segment{150, 0, 150, 400}, 0);
  g.SetColumn(1, 1, Segment{152, 0, 152, 400}, 0);
  g.ClearNodes();
  ComputeNode(&g.context, 1, 1);
  ExpectPoint(g.Node(1, 1), Point{150, 350}, "row piece before x column piece before");

  // Exactly 4 pixels apart still agrees (16 is not above NODE_AGREEMENT).
  g.SetRow(1, 1, Segment{0, 354, 400, 354}, 0);
  g.SetColumn(1, 1, Segment{150, 0, 150, 400}, 0);
  g.ClearNodes();
  ComputeNode(&g.context, 1, 1);
  ExpectPoint(g.Node(1, 1), Point{150, 350}, "4 pixels");
}

TEST(NodesTest, OneCrossingFivePixelsOffLeavesTheNodeToTheExtrapolation) {
  GridMesh g(2);
  g.SetRow(1, 1, Segment{0, 355, 400, 355}, 0);  // 5 pixels below row line 1
  g.ClearNodes();
  ComputeNode(&g.context, 1, 1);
  ExpectPoint(g.Node(1, 1), Point{-1, -1}, "missing after the crossings");

  ASSERT_EQ(ComputeNodes(&g.context), OK);
  // Filled from four sources two steps away, all on the ideal grid...
  ExpectPoint(g.Node(1, 1), g.Ideal(1, 1), "extrapolated");
  // ...and the piece that missed it by more than 4 pixels had its other end, node (1, 2),
  // remapped from the same sources.
  ExpectPoint(g.Node(1, 2), g.Ideal(1, 2), "far end of the stray piece");
}

TEST(NodesTest, NodeZeroIsTheCrossingOfTheArms) {
  GridMesh g(1, false);
  // Tilted arms: arm A climbs from the corner, arm B runs right, slightly falling.
  const Segment armA{103, 398, 90, 120};
  const Segment armB{103, 398, 380, 410};
  for (int k = 0; k < MESH_MAX_REGIONS; ++k) {
    g.SetRow(0, k, armB, 0);
    g.SetColumn(0, k, armA, 0);
  }
  Point expected;
  ASSERT_EQ(IntersectLines(armB, armA, &expected), OK);
  g.ClearNodes();
  ComputeNode(&g.context, 0, 0);
  ExpectPoint(g.Node(0, 0), expected, "arms");
}

TEST(NodesTest, ParallelPiecesGiveNoCrossing) {
  GridMesh g(2);
  // Column line 1 piece 0 lies along row line 1: that pair and the pair with row piece 1 give
  // no point; the crossings with column piece 1 remain and agree.
  g.SetColumn(1, 0, Segment{0, 350, 400, 350}, 0);
  g.ClearNodes();
  ComputeNode(&g.context, 1, 1);
  ExpectPoint(g.Node(1, 1), g.Ideal(1, 1), "from the column piece after");

  // With both column pieces parallel to the row pieces there is no point at all.
  g.SetColumn(1, 1, Segment{0, 300, 400, 300}, 0);
  g.ClearNodes();
  ComputeNode(&g.context, 1, 1);
  ExpectPoint(g.Node(1, 1), Point{-1, -1}, "no crossing");
}

TEST(NodesTest, GridCollinear) {
  struct Case {
    Point p, q, r;
    bool expected;
  };
  const Case cases[] = {
      {{0, 0}, {0, 1}, {0, 2}, true},   // one grid row (a = c = e)
      {{2, 0}, {0, 0}, {1, 0}, true},   // one grid column (b = d = f)
      {{0, 0}, {1, 1}, {2, 2}, true},   // diagonal
      {{1, 1}, {2, 0}, {0, 2}, true},   // anti-diagonal
      {{0, 0}, {1, 1}, {2, 3}, false},  // bent
      {{2, 2}, {2, 0}, {0, 2}, false},  // a = c only
      {{0, 0}, {1, 2}, {0, 3}, false},  // a = e only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GridCollinear(c.p, c.q, c.r), c.expected)
        << "(" << c.p.x << "," << c.p.y << ") (" << c.q.x << "," << c.q.y << ") (" << c.r.x << ","
        << c.r.y << ")";
  }
}

TEST(NodesTest, AThirdSourceOnOneGridRowIsDropped) {
  GridMesh g(4);
  ASSERT_EQ(ComputeNodes(&g.context), OK);
  NodeSources sources{};
  EXPECT_FALSE(TryNodeSource(&g.context, 0, 0, 2, 2, &sources));
  EXPECT_FALSE(TryNodeSource(&g.context, 0, 1, 2, 2, &sources));
  EXPECT_FALSE(TryNodeSource(&g.context, 0, 3, 2, 2, &sources));
  ASSERT_EQ(sources.count, 2);  // (0, 3) lay on the row of the first two
  EXPECT_FALSE(TryNodeSource(&g.context, 1, 0, 2, 2, &sources));
  EXPECT_FALSE(TryNodeSource(&g.context, 2, 0, 2, 2, &sources));
  ASSERT_EQ(sources.count, 3);  // (2, 0) lay on the column of (0, 0) and (1, 0)
  ExpectPoint(sources.grid[2], Point{1, 0}, "third source");
  // Outside the grid, or missing: not a source.
  EXPECT_FALSE(TryNodeSource(&g.context, 5, 0, 2, 2, &sources));
  EXPECT_FALSE(TryNodeSource(&g.context, 0, -1, 2, 2, &sources));
  g.context.nodes[3 * NODE_GRID_SIDE + 3] = Point{-1, 7};
  EXPECT_FALSE(TryNodeSource(&g.context, 3, 3, 2, 2, &sources));
  ASSERT_EQ(sources.count, 3);
  g.context.nodes[2 * NODE_GRID_SIDE + 2] = Point{-1, -1};
  EXPECT_TRUE(TryNodeSource(&g.context, 4, 4, 2, 2, &sources));
  ExpectPoint(g.Node(2, 2), g.Ideal(2, 2), "mapped from four sources");
}

TEST(NodesTest, AnUnfittedRegionIsMadeUpByTheNodeGrid) {
  // Region (1, 1) of a 2 x 2 mesh was never fitted: node (2, 2) has no crossing.
  GridMesh g(2);
  g.SetRow(2, 1, Segment{}, 0, EDGE_UNSET);
  g.SetColumn(2, 1, Segment{}, 0, EDGE_UNSET);
  ASSERT_EQ(ComputeNodes(&g.context), OK);
  for (int i = 0; i <= 2; ++i) {
    for (int j = 0; j <= 2; ++j) {
      ExpectPoint(g.Node(i, j), g.Ideal(i, j), "node");
    }
  }
}

TEST(NodesTest, OnlyTheArmsGiveNoNodeGrid) {
  GridMesh g(1, false);
  EXPECT_EQ(ComputeNodes(&g.context), ERR_NOT_FOUND);
  ExpectPoint(g.Node(0, 0), g.Ideal(0, 0), "the arms still cross");

  MeshContext noMesh{};
  noMesh.regionsPerSide = 1;
  EXPECT_EQ(ComputeNodes(&noMesh), ERR_NOT_FOUND);
}

TEST(NodesTest, SizeVote) {
  struct Case {
    std::vector<int> counts;  // far row pieces first, then far column pieces
    int expected;
  };
  const Case cases[] = {
      {{12, 14, 12, 14, 12, 14, 0, 0}, 12},   // 12:3 against 14:3, the smaller wins
      {{16, 16, 18, 0, 0, 0, 0, 0}, 16},      //
      {{27, 30, 27, 40, 27, 99, -1, 28}, 0},  // nothing from 0 to 26
      {{26, 26, 10, 10, 10, 0, 0, 0}, 10},    //
  };
  for (const Case& c : cases) {
    GridMesh g(2);
    // Row lines 1 and 2, pieces 0 and 1; column lines 1 and 2, pieces 0 and 1.
    int k = 0;
    for (int line = 1; line <= 2; ++line) {
      for (int piece = 0; piece < 2; ++piece) {
        g.SetRow(line, piece, g.RowLine(line), c.counts[k++]);
      }
    }
    for (int line = 1; line <= 2; ++line) {
      for (int piece = 0; piece < 2; ++piece) {
        g.SetColumn(line, piece, g.ColumnLine(line), c.counts[k++]);
      }
    }
    // Zero counts are left unfitted so that they do not vote.
    for (int line = 1; line <= 2; ++line) {
      for (int piece = 0; piece < 2; ++piece) {
        if (g.mesh.hEdges[line * 6 + piece].moduleCount == 0) {
          g.mesh.hEdges[line * 6 + piece].state = EDGE_UNSET;
        }
        if (g.mesh.vEdges[piece * 7 + line].moduleCount == 0) {
          g.mesh.vEdges[piece * 7 + line].state = EDGE_UNSET;
        }
      }
    }
    EXPECT_EQ(VoteRegionSize(&g.mesh), c.expected) << c.counts[0];
  }
}

TEST(NodesTest, ArmsAndCoveredPiecesDoNotVote) {
  GridMesh g(2, false);
  for (int k = 0; k < MESH_MAX_REGIONS; ++k) {
    g.SetRow(0, k, g.RowLine(0), 18);
    g.SetColumn(0, k, g.ColumnLine(0), 18);
  }
  g.SetRow(1, 0, g.RowLine(1), 20, EDGE_COVERED);
  g.SetRow(1, 1, g.RowLine(1), 20, EDGE_COVERED);
  g.SetRow(2, 0, g.RowLine(2), 16);
  EXPECT_EQ(VoteRegionSize(&g.mesh), 16);
  // Pieces beyond the mesh's own region count do not vote either.
  g.SetRow(3, 0, g.RowLine(3), 22);
  g.SetRow(3, 1, g.RowLine(3), 22);
  EXPECT_EQ(VoteRegionSize(&g.mesh), 16);
}

TEST(NodesTest, SizeLists) {
  struct Case {
    int regions;
    int vote;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {1, 13, {12, 10, 14}}, {1, 26, {26, 24}}, {6, 20, {20, 22}}, {1, 0, {}},
      {1, 10, {10, 12}},     {2, 16, {16, 18}}, {4, 27, {26, 24}}, {6, 25, {24, 22}},
      {2, 14, {16}},         {0, 16, {}},       {3, 16, {}},
  };
  for (const Case& c : cases) {
    MeshContext context{};
    context.regionsPerSide = c.regions;
    const int n = BuildSizeList(&context, c.vote);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.regions << " / " << c.vote;
    EXPECT_EQ(context.sizeCount, n);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(context.sizeList[k], c.expected[k]) << c.regions << " / " << c.vote;
    }
  }
}

TEST(NodesTest, ValidRegionSizesAreThoseOfTheSquareSymbols) {
  struct Case {
    int regions, low, high;
  };
  const Case cases[] = {{1, 10, 26}, {2, 16, 26}, {4, 16, 26}, {6, 20, 24}};
  for (const Case& c : cases) {
    MeshContext context{};
    context.regionsPerSide = c.regions;
    EXPECT_FALSE(IsValidRegionSize(&context, c.low - 1)) << c.regions;
    EXPECT_TRUE(IsValidRegionSize(&context, c.low)) << c.regions;
    EXPECT_TRUE(IsValidRegionSize(&context, c.high)) << c.regions;
    EXPECT_FALSE(IsValidRegionSize(&context, c.high + 1)) << c.regions;
  }
}

}  // namespace
}  // namespace dm
