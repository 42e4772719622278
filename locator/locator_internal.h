// The locator's inner operations, open to its tests, benchmarks and the debugging viewer.
//
// The locator works in three steps: gradient edge maps on a half-resolution grid, straight
// directed segments traced from each map (and the lists cleaned), then L-shaped pairs of
// segments ranked by the evidence of a symbol inside the L.
//
// Direction convention: every segment runs so that the darker side of its edge lies on its left
// as seen on screen (x to the right, y downwards).
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/geometry.h"
#include "locator/locator.h"

namespace dm {

// ---- Gradient edge maps -------------------------------------------------------------------

constexpr int GRADIENT_FLOOR = 8;
// Squared gradients at or below this do not count towards the central-window threshold.
constexpr int STRONG_SAMPLE_LEVEL = 70;
constexpr uint8 EDGE_MARK = 255;

// Fills the direction maps, hh rows of hw bytes on the half-resolution grid (hw = width / 2,
// hh = height / 2), and the full-resolution edge map (height x stride bytes). Bit k of a
// direction sample is set where map k holds a maximum: map 0 across columns, map 1 across rows,
// map 2 along the main diagonal and map 3 along the anti-diagonal. One byte holds all four so
// that the locator's largest blocks are the edge map and this quarter of it.
int ComputeEdgeMaps(const uint8* pixels, int width, int height, int stride, int floor,
                    uint8* edgeMap, uint8* directions);

// The Sobel responses of grid sample (u, v), as ComputeEdgeMaps forms them: 0 on the grid's
// border and on images below 6 x 6 pixels. The tracing forms them again for the few samples it
// collects rather than keep two whole grids of them.
void GridGradient(const uint8* pixels, int width, int height, int stride, int u, int v, int* gx,
                  int* gy);

// ---- Edge segment tracing ----------------------------------------------------------------

// Traced end points lie within this bound on the grid. Real samples always do: an image with
// rows enough for a gradient is narrower than 2^29 pixels, so its grid is narrower than 2^28;
// only an end point extrapolated far off a degenerate fit is pulled in. Within the bound every
// coordinate difference fits an int at full resolution, and every cross and dot product of
// segment directions is exact in 64 bits.
constexpr int GRID_COORDINATE_LIMIT = 1 << 28;

struct ComponentBox {
  int minX;
  int minY;
  int maxX;
  int maxY;
};

// Runs the edge maps and traces list k from map k (RecordArrays of Segment, given empty), cleans
// them and scales them to full-resolution pixels. The last four parameters are full-resolution
// and halved here.
int ExtractEdgeSegments(const uint8* pixels, int width, int height, int stride, uint8* edgeMap,
                        int floor, int minExtent, int mergeTolerance, int joinGap, int minLength,
                        RecordArray* list0, RecordArray* list1, RecordArray* list2,
                        RecordArray* list3);

// Turns each 8-connected component of `map` into at most one straight directed segment, erasing
// the map as it goes. Returns the final number of segments in `list` or ERR_NO_MEMORY.
int TraceSegments(uint8* map, int gridWidth, int gridHeight, int rowStep, const std::int16_t* gx,
                  const std::int16_t* gy, int minExtent, int mergeTolerance, int joinGap,
                  int minLength, RecordArray* list);
// The same on bit `mask` of the direction maps of ComputeEdgeMaps (rows of gridWidth bytes),
// erasing only that bit, with the responses formed from the image as GridGradient does.
int TraceDirectionSegments(uint8* directions, uint8 mask, int gridWidth, int gridHeight,
                           const uint8* pixels, int width, int height, int stride, int minExtent,
                           int mergeTolerance, int joinGap, int minLength, RecordArray* list);

// The first column in [x, end) of `row` whose sample is not 0, or end. The direction maps are
// mostly empty, so the tracing scan passes their empty samples eight at a time.
int NextNonZero(const uint8* row, int x, int end);
// The first column in [x, end) whose sample has a bit of `mask` set, or end.
int NextMarked(const uint8* row, uint8 mask, int x, int end);

// Scan-line fill from (x, y): a sample is fillable when it is neither newValue nor boundary.
// Appends the samples (Points) as they are filled, repeats included, and returns their number,
// or ERR_NO_MEMORY.
int FillComponent(uint8* map, int gridWidth, int gridHeight, int rowStep, int x, int y,
                  uint8 newValue, uint8 boundary, RecordArray* points, ComponentBox* box);

// 1 ... 8, clockwise on screen from "dark side to the right". The sums are 64-bit because a
// component may hold more samples than a 32-bit sum of gradients can carry.
int GradientOctant(std::int64_t X, std::int64_t Y);

// Doubles every coordinate (saturating at the int range).
void ScaleSegments(RecordArray* list);

// ---- Spatial look-up --------------------------------------------------------------------

// Ids of straight pieces (a segment, a stretch of a segment's line, a single point) filed in
// every cell of a square grid that the piece, widened by a margin, comes into. A search along
// another widened piece reads the ids filed in its own cells, each once: every piece that comes
// within the two margins of it is among them. Buckets are picked by a hash of the cell, so the
// grid is unbounded; a piece too long to walk cell by cell is met by every search.
struct CellIndex {
  double cellSize;
  int bucketMask;
  int idCount;
  int capacity;
  int entries;
  int everywhereCount;
  unsigned stampValue;
  int* heads;
  int* next;
  int* entryIds;
  std::int64_t* cellX;
  std::int64_t* cellY;
  int* everywhere;
  unsigned* stamp;
};

// The entries CellIndexAdd files for the piece (0 for a piece that is met everywhere).
std::int64_t CellIndexEntriesFor(double x0, double y0, double x1, double y1, double margin,
                                 double cellSize);
// Room for ids 0 ... idCount - 1 and entryCapacity entries. False (all released) when a block
// cannot be had or the figures are unusable.
bool CellIndexInit(CellIndex* index, int idCount, std::int64_t entryCapacity, double cellSize);
void CellIndexRelease(CellIndex* index);
void CellIndexAdd(CellIndex* index, int id, double x0, double y0, double x1, double y1,
                  double margin);
// Files `id` so that every search meets it.
void CellIndexAddEverywhere(CellIndex* index, int id);
// Writes the ids near the widened piece to `out` (room for idCount), in no particular order,
// and returns their number.
int CellIndexSearch(CellIndex* index, double x0, double y0, double x1, double y1, double margin,
                    int* out);

// ---- Segment list refinement ---------------------------------------------------------------

bool SegmentsChain(Segment a, Segment b, int tolerance);
int MergeChainedSegments(RecordArray* list, int tolerance);
bool SegmentsJoinable(Segment a, Segment b, int gap);
int JoinSegments(RecordArray* list, int gap);
// listA holds axis-direction segments, listB diagonal ones; the shorter copy of an edge found in
// both goes.
void SuppressCrossDuplicates(RecordArray* listA, RecordArray* listB);
void SegmentBounds(Segment s, ComponentBox* box);

// ---- L-shaped candidates -----------------------------------------------------------------

// Squared distance, exact below 2^63 and saturating above: no int pair overflows it.
std::int64_t DistanceSquared64(Point p, Point q);

bool IsLCorner(Segment first, Segment second, double* cosSquared);
int PairArms(const RecordArray* firstList, const RecordArray* secondList, RecordArray* candidates);

// The locator ranks at most this many times the stages' share of candidates.
constexpr int PAIRING_FACTOR = 8;

// The `capacity` best candidates offered, by score, the earlier offered on equal scores: a heap
// whose root is the one to give up first.
struct BestCandidates {
  SymbolCandidate* records;
  std::int64_t* order;  // when each record was offered
  int* heap;            // slots of records
  int count;
  int capacity;
  std::int64_t offered;
};
bool BestCandidatesInit(BestCandidates* best, int capacity);
void BestCandidatesRelease(BestCandidates* best);
void BestCandidatesOffer(BestCandidates* best, const SymbolCandidate& candidate);
// Appends the kept candidates in the order they were offered.
void BestCandidatesAppend(BestCandidates* best, RecordArray* candidates);
int RankCandidates(RecordArray* candidates, const uint8* edgeMap, int width, int height,
                   int stride);
// RankCandidates, telling how many passed the arm test (all of them when the test could not run).
int RankCandidatesCountingPasses(RecordArray* candidates, const uint8* edgeMap, int width,
                                 int height, int stride, int* passed);
// Of the candidates that failed the arm test (after the `passed` ones), the locator keeps
// this many.
constexpr int FAILED_CANDIDATES_KEPT = 8;
void DropFailedBeyondTheFirstFew(RecordArray* candidates, int passed);
// Walks the edge map from walkFrom to walkTo (at most `capacity` points, into the caller's
// buffers) and probes 20 samples in probeDirection from every seventh point. Returns the number
// of probes that meet no mark and stores the number of points walked in *walked.
int CountEmptyProbes(const uint8* edgeMap, int width, int height, int stride, Point walkFrom,
                     Point walkTo, Segment probeDirection, Point* points, uint8* values,
                     int capacity, int* walked);
// The arm verdict on CountEmptyProbes' figures.
bool ArmPasses(int emptyProbes, int walked);
void SwapCandidates(RecordArray* candidates, int i, int j);
// Orders positions 0 ... kept - 1 by score, largest first, exactly as a selection sort that
// swaps the first largest of the rest into each position in turn.
void SortCandidatesByScore(RecordArray* candidates, int kept);

// The order in which the twelve ordered list pairs are tried.
extern const int ARM_LIST_PAIRS[12][2];

}  // namespace dm
