// The node grid of a fitted mesh (the crossings of its row and column lines, the missing ones
// extrapolated in perspective from known ones) and the vote over the fitted borders' module
// counts that gives the region sizes to try.
#pragma once

#include "foundation/geometry.h"
#include "mesh/context.h"
#include "mesh/mesh_record.h"

namespace dm {

// Crossings of the pieces through one node must agree within 4 pixels (squared distance 16).
constexpr int NODE_AGREEMENT = 16;
// A missing node is extrapolated from sources 2 to 12 grid steps away (Manhattan distance).
constexpr int NODE_RING_FIRST = 2;
constexpr int NODE_RING_LAST = 12;
// Module counts 0 to 26 take part in the vote.
constexpr int VOTE_SLOTS = 27;

// Up to four known nodes, each with its image point and its grid position (i, j) as (x, y).
struct NodeSources {
  Point image[4];
  Point grid[4];
  int count;
};

// 0, or ERR_NOT_FOUND when some node can be neither crossed nor extrapolated (or there is no
// mesh).
int ComputeNodes(MeshContext* context);
void ComputeNode(MeshContext* context, int i, int j);
bool CompleteNodes(MeshContext* context);
bool FillNode(MeshContext* context, int i, int j);
bool TryNodeSource(MeshContext* context, int si, int sj, int i, int j, NodeSources* sources);
bool GridCollinear(Point p, Point q, Point r);

// The module count with the most votes among the fitted far borders, the smaller on a tie;
// 0 when nothing beats the votes for 0.
int VoteRegionSize(const Mesh* mesh);
bool IsValidRegionSize(const MeshContext* context, int s);
// Fills sizeList with the valid ones of a, a - 2, a + 2 (a = v rounded down to even); returns
// and stores sizeCount.
int BuildSizeList(MeshContext* context, int v);

}  // namespace dm
