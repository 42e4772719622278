// The mesh of one candidate: what has been learnt about the straight borders between its data
// regions (row lines parallel to arm B, column lines parallel to arm A, one piece per region),
// and the small rules that tie a module count to a region count.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"

namespace dm {

struct MeshContext;  // the per-candidate context of the mesh stage driver

// The candidate block: eleven ints, arm A, arm B (each from its end at the corner outwards),
// the corner, and a spare int that is copied along and never read. For an inner region the
// arms are that region's near column line and near row line and the corner their crossing.
struct CandidateBlock {
  Segment armA;
  Segment armB;
  Point corner;
  std::int32_t spare;
};
static_assert(sizeof(CandidateBlock) == 11 * sizeof(std::int32_t), "eleven ints");

constexpr int MESH_MAX_REGIONS = 6;
constexpr int MESH_EDGE_COUNT = (MESH_MAX_REGIONS + 1) * MESH_MAX_REGIONS;  // 42

constexpr int EDGE_UNSET = 0;
constexpr int EDGE_FITTED = 1;
constexpr int EDGE_COVERED = 2;

// Selects the row lines (hEdges) or the column lines (vEdges).
constexpr int ROW_LINE = 0;
constexpr int COLUMN_LINE = 1;

struct MeshEdge {
  Segment line;              // two points on the whole fitted border line
  std::int32_t moduleCount;  // modules per region along the border
  std::int32_t state;        // EDGE_UNSET, EDGE_FITTED or EDGE_COVERED
};

// Row line r piece c at hEdges[r * 6 + c]; column line c piece r at vEdges[r * 7 + c].
struct Mesh {
  MeshEdge hEdges[MESH_EDGE_COUNT];
  MeshEdge vEdges[MESH_EDGE_COUNT];
  std::int32_t regionsPerSide;
  CandidateBlock block;
};

// Allocates a mesh whose only fitted lines are the two arms (row line 0 = arm B, column line 0
// = arm A, all six pieces, module count 0). ERR_BAD_ARG for a null out, ERR_NO_MEMORY.
int CreateMesh(CandidateBlock block, int regionsPerSide, Mesh** out);
void DestroyMesh(Mesh* mesh);  // null is ignored

// Edge access by (row, column, selector): on a row line `row` is the line (0-6) and `column` the
// piece (0-5); on a column line `row` is the piece (0-5) and `column` the line (0-6). Indexes
// outside the mesh give ERR_BAD_ARG (setters) or false / ERR_NOT_FOUND (queries).
int SetEdge(Mesh* mesh, int row, int column, int selector, Segment line, int moduleCount,
            int state);
int MarkCovered(Mesh* mesh, int row, int column, int selector);
bool IsEdgeFitted(const Mesh* mesh, int row, int column, int selector);
// The line of the first fitted piece at or below the given piece of the same line; 0 or
// ERR_NOT_FOUND.
int FindFittedEdge(const Mesh* mesh, int row, int column, int selector, Segment* line);
// Region (r, c)'s nearest known column line, row line and their crossing; 0 or ERR_NOT_FOUND
// (a line missing, or the two parallel).
int RegionStartLines(const Mesh* mesh, int r, int c, Segment* columnLine, Segment* rowLine,
                     Point* start);
bool IsRegionDone(const Mesh* mesh, int r, int c);
// Pixels per region from two fitted lines of the same kind; 0 when it cannot be measured.
int EstimateRegionPitch(const Mesh* mesh);
int RegionPitchBetween(Segment line1, Segment line2, int regions, Segment arm);

// Records one fitting of the block of regions rows r .. r + spanRows - 1, columns c .. c +
// spanColumns - 1 into context->mesh. ERR_BAD_ARG when there is no mesh or the block does not
// fit in it (nothing is written then).
int RecordRegionBlock(MeshContext* context, int r, int c, Segment rowLine, int rowCount,
                      Segment columnLine, int columnCount, int spanColumns, int spanRows);

// Regions per side for n modules along a side: 0, 1, 2, 4 or 6.
int RegionsForModules(int n);
// Replaces the context's mesh by a fresh one for the region count of moduleCount. False (and
// nothing changed) when the count gives no region count or the mesh cannot be allocated.
bool SetupMesh(MeshContext* context, int moduleCount);
// How many regions a side of `count` modules covers, rounded; 0 for less than half a region
// (and when the context has no modules-per-region figure yet).
int RegionSpan(const MeshContext* context, int count);

}  // namespace dm
