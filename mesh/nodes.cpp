/*
 * Locates the crossings of a fitted mesh's row and column lines and picks the region sizes to try.
 * ComputeNodes clears the grid, takes the crossings of fitted pieces, then lets CompleteNodes fill
 * the gaps through FillNode and TryNodeSource, which map a node from four known ones. The nodes
 * array in the context is shared by all these steps, so a node filled early can be a source for a
 * later one. Separately, VoteRegionSize draws a module count from the fitted borders and
 * BuildSizeList turns such a count into the sizeList.
 */
#include "mesh/nodes.h"

#include <cstdint>

#include "ecc200/symbol_size.h"
#include "foundation/perspective.h"

namespace dm {

namespace {

Point& NodeAt(MeshContext* context, int i, int j) {
  return context->nodes[i * NODE_GRID_SIDE + j];
}

bool IsMissing(Point p) {
  // One coordinate at -1 is enough, so a crossing that lands on x = -1 or y = -1 also counts as
  // missing and is extrapolated.
  return p.x == -1 || p.y == -1;
}

// Crossings far apart (near-parallel lines) may lie anywhere in the int range; the agreement
// test must not overflow on them.
std::int64_t SquaredGap(Point p, Point q) {
  const std::int64_t dx = static_cast<std::int64_t>(q.x) - p.x;
  const std::int64_t dy = static_cast<std::int64_t>(q.y) - p.y;
  return dx * dx + dy * dy;
}

// The fitted pieces that meet at node (i, j), in the order row before, row after, column
// before, column after. For each present piece, `ends` gets the node at its other end.
int PiecesAtNode(const MeshContext* context, int i, int j, const MeshEdge** pieces, Point* ends) {
  // The two edge arrays are laid out differently: hEdges goes by row line, then piece, with
  // MESH_MAX_REGIONS pieces per line; vEdges goes by piece, then column line, with NODE_GRID_SIDE
  // entries per piece. The tests on i and j drop the pieces that would lie outside the grid at its
  // rim.
  const Mesh* mesh = context->mesh;
  const int r = context->regionsPerSide;
  int n = 0;
  const MeshEdge* candidates[4] = {
      j >= 1 ? &mesh->hEdges[i * MESH_MAX_REGIONS + j - 1] : nullptr,
      j < r ? &mesh->hEdges[i * MESH_MAX_REGIONS + j] : nullptr,
      i >= 1 ? &mesh->vEdges[(i - 1) * NODE_GRID_SIDE + j] : nullptr,
      i < r ? &mesh->vEdges[i * NODE_GRID_SIDE + j] : nullptr,
  };
  const Point others[4] = {{i, j - 1}, {i, j + 1}, {i - 1, j}, {i + 1, j}};
  for (int k = 0; k < 4; ++k) {
    if (candidates[k] != nullptr && candidates[k]->state == EDGE_FITTED) {
      pieces[n] = candidates[k];
      ends[n] = others[k];
      ++n;
    }
  }
  return n;
}

bool UsableMesh(const MeshContext* context) {
  return context->mesh != nullptr && context->regionsPerSide >= 1 &&
         context->regionsPerSide <= MESH_MAX_REGIONS;
}

}  // namespace

// Crosses up to two row pieces with up to two column pieces. The node is written only when there
// is a crossing and all crossings agree; otherwise it keeps the (-1, -1) set by ComputeNodes and
// is left to CompleteNodes.
void ComputeNode(MeshContext* context, int i, int j) {
  const Mesh* mesh = context->mesh;
  const int r = context->regionsPerSide;
  const MeshEdge* rows[2];
  const MeshEdge* columns[2];
  int rowCount = 0;
  int columnCount = 0;
  if (j >= 1 && mesh->hEdges[i * MESH_MAX_REGIONS + j - 1].state == EDGE_FITTED) {
    rows[rowCount++] = &mesh->hEdges[i * MESH_MAX_REGIONS + j - 1];
  }
  if (j < r && mesh->hEdges[i * MESH_MAX_REGIONS + j].state == EDGE_FITTED) {
    rows[rowCount++] = &mesh->hEdges[i * MESH_MAX_REGIONS + j];
  }
  if (i >= 1 && mesh->vEdges[(i - 1) * NODE_GRID_SIDE + j].state == EDGE_FITTED) {
    columns[columnCount++] = &mesh->vEdges[(i - 1) * NODE_GRID_SIDE + j];
  }
  if (i < r && mesh->vEdges[i * NODE_GRID_SIDE + j].state == EDGE_FITTED) {
    columns[columnCount++] = &mesh->vEdges[i * NODE_GRID_SIDE + j];
  }
  Point points[4];
  int n = 0;
  for (int a = 0; a < rowCount; ++a) {
    for (int b = 0; b < columnCount; ++b) {
      // Parallel pieces have no crossing; that pair simply gives no point.
      if (IntersectLines(rows[a]->line, columns[b]->line, &points[n]) == OK) {
        ++n;
      }
    }
  }
  if (n == 0) {
    return;
  }
  // Crossings (100, 100) and (103, 102) are 9 + 4 = 13 apart and agree; (100, 100) and (104, 101)
  // give 17 and leave the node missing. A single crossing has no partner and is accepted as it is.
  for (int a = 0; a < n; ++a) {
    for (int b = a + 1; b < n; ++b) {
      if (SquaredGap(points[a], points[b]) > NODE_AGREEMENT) {
        return;
      }
    }
  }
  NodeAt(context, i, j) = points[0];
}

bool GridCollinear(Point p, Point q, Point r) {
  const int a = p.x, b = p.y, c = q.x, d = q.y, e = r.x, f = r.y;
  if (a == c && a == e) {
    return true;
  }
  if (b == d && b == f) {
    return true;
  }
  // Compares the slopes from p by cross-multiplying, so no division is needed: (0, 0), (1, 1), (2,
  // 2) give 1 * 2 == 2 * 1. If just one of q and r shares p's x, the three cannot be in line.
  return a != c && a != e && (d - b) * (e - a) == (f - b) * (c - a);
}

// Offers grid node (si, sj) as a source for node (i, j). False means only that the node is not
// mapped yet: the source may have been kept, and the caller goes on offering others with the same
// NodeSources.
bool TryNodeSource(MeshContext* context, int si, int sj, int i, int j, NodeSources* sources) {
  const int r = context->regionsPerSide;
  if (si < 0 || si > r || sj < 0 || sj > r) {
    return false;
  }
  const Point known = NodeAt(context, si, sj);
  if (IsMissing(known) || sources->count >= 4) {
    return false;
  }
  sources->image[sources->count] = known;
  sources->grid[sources->count] = Point{si, sj};
  ++sources->count;
  // A collinear triple would make the mapping singular: the newest source goes.
  for (int p = 0; p < sources->count; ++p) {
    // The sources kept before have no collinear triple, so a hit must include the newest, at index
    // count - 1. Dropping it shortens the loops, which read count afresh, so it is dropped at most
    // once.
    for (int q = p + 1; q < sources->count; ++q) {
      for (int t = q + 1; t < sources->count; ++t) {
        if (GridCollinear(sources->grid[p], sources->grid[q], sources->grid[t])) {
          --sources->count;
        }
      }
    }
  }
  if (sources->count != 4) {
    return false;
  }
  if (MapPointPerspective(sources->image, sources->grid, i, j, &NodeAt(context, i, j)) != OK) {
    // Gives up the fourth source only, so that the next candidate can be tried with the first
    // three.
    --sources->count;
    return false;
  }
  // A fitted piece that misses the new node by more than the agreement distance makes its other
  // end suspect as well; that end is taken from the same mapping.
  const MeshEdge* pieces[4];
  Point ends[4];
  const int n = PiecesAtNode(context, i, j, pieces, ends);
  for (int k = 0; k < n; ++k) {
    if (PointLineDistanceSquared(pieces[k]->line, NodeAt(context, i, j)) > NODE_AGREEMENT) {
      MapPointPerspective(sources->image, sources->grid, ends[k].x, ends[k].y,
                          &NodeAt(context, ends[k].x, ends[k].y));
    }
  }
  return true;
}

// Searches outwards ring by ring, so near sources win, and keeps the sources found from one ring
// to the next. When all four diagonal neighbours are known, ring 2 is enough: no three of them are
// in line.
bool FillNode(MeshContext* context, int i, int j) {
  NodeSources sources;
  sources.count = 0;
  for (int ring = NODE_RING_FIRST; ring <= NODE_RING_LAST; ++ring) {
    for (int t = 1; t <= ring - 1; ++t) {
      if (TryNodeSource(context, i + t, j + ring - t, i, j, &sources) ||
          TryNodeSource(context, i + t, j - ring + t, i, j, &sources) ||
          TryNodeSource(context, i - t, j + ring - t, i, j, &sources) ||
          TryNodeSource(context, i - t, j - ring + t, i, j, &sources)) {
        return true;
      }
    }
    if (TryNodeSource(context, i, j + ring, i, j, &sources) ||
        TryNodeSource(context, i, j - ring, i, j, &sources) ||
        TryNodeSource(context, i + ring, j, i, j, &sources) ||
        TryNodeSource(context, i - ring, j, i, j, &sources)) {
      return true;
    }
  }
  return false;
}

bool CompleteNodes(MeshContext* context) {
  const int r = context->regionsPerSide;
  // Recorded before filling starts, because TryNodeSource can also write neighbouring nodes. A
  // node missing at the start still gets its own extrapolation, even if a neighbour's filling has
  // set it meanwhile.
  bool missing[NODE_GRID_COUNT] = {};
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= r; ++j) {
      missing[i * NODE_GRID_SIDE + j] = IsMissing(NodeAt(context, i, j));
    }
  }
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= r; ++j) {
      if (missing[i * NODE_GRID_SIDE + j] && !FillNode(context, i, j)) {
        return false;
      }
    }
  }
  return true;
}

int ComputeNodes(MeshContext* context) {
  if (!UsableMesh(context)) {
    return ERR_NOT_FOUND;
  }
  const int r = context->regionsPerSide;
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= r; ++j) {
      // ComputeNode leaves a node alone when it finds no agreed crossing, so without this reset an
      // old position would pass as known.
      NodeAt(context, i, j) = Point{-1, -1};
    }
  }
  for (int i = 0; i <= r; ++i) {
    for (int j = 0; j <= r; ++j) {
      ComputeNode(context, i, j);
    }
  }
  return CompleteNodes(context) ? OK : ERR_NOT_FOUND;
}

int VoteRegionSize(const Mesh* mesh) {
  if (mesh == nullptr) {
    return 0;
  }
  int r = mesh->regionsPerSide;
  if (r < 0) {
    r = 0;
  }
  if (r > MESH_MAX_REGIONS) {
    r = MESH_MAX_REGIONS;
  }
  int votes[VOTE_SLOTS] = {};
  auto vote = [&votes](const MeshEdge& edge) {
    if (edge.state == EDGE_FITTED && edge.moduleCount >= 0 && edge.moduleCount < VOTE_SLOTS) {
      ++votes[edge.moduleCount];
    }
  };
  for (int line = 1; line <= r; ++line) {
    for (int piece = 0; piece < r; ++piece) {
      vote(mesh->hEdges[line * MESH_MAX_REGIONS + piece]);
    }
  }
  for (int line = 1; line <= r; ++line) {
    for (int piece = 0; piece < r; ++piece) {
      vote(mesh->vEdges[piece * NODE_GRID_SIDE + line]);
    }
  }
  int best = 0;
  for (int v = 1; v < VOTE_SLOTS; ++v) {
    if (votes[v] > votes[best]) {
      best = v;
    }
  }
  return best;
}

bool IsValidRegionSize(const MeshContext* context, int s) {
  return IsSquareRegionSide(context->regionsPerSide, s);
}

int BuildSizeList(MeshContext* context, int v) {
  const int a = (v / 2) * 2;
  // The order is the order of preference: v = 17 gives 16, then 14, then 18, each kept only if it
  // is valid for regionsPerSide.
  const int tries[3] = {a, a - 2, a + 2};
  int n = 0;
  for (int s : tries) {
    if (IsValidRegionSize(context, s)) {
      context->sizeList[n++] = s;
    }
  }
  context->sizeCount = n;
  return n;
}

}  // namespace dm
