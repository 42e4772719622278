// The edge-traced sampler's own operations: module counting along the clock edges, the size
// choice, grid sampling and hand-off to the symbol decoder, far-side tracing, arm refinement and
// the gap-bridging edge fill. Only the stage and its tests use these.
#pragma once

#include <array>
#include <cstdint>

#include "ecc200/symbol_size.h"
#include "foundation/common.h"
#include "foundation/containers.h"
#include "foundation/geometry.h"
#include "foundation/linewalk.h"
#include "locator/locator.h"
#include "tracing/tracing.h"

namespace dm {

// Value written into the working map for the edge pixels of the candidate's symbol.
constexpr uint8 MARK_VALUE = 95;
// Value of an edge pixel in the locator's edge map.
constexpr uint8 EDGE_VALUE = 255;
// Fills bridge up to this many background pixels along a row and this many rows.
constexpr int FILL_GAP = 6;
// Marking scan lines start at every SCAN_SPACING-th point of the other arm's walk.
constexpr int SCAN_SPACING = 6;
// A traced side has too few points left to fit a line through.
constexpr int ERR_TOO_FEW_POINTS = -7;
// The stage's work budget, in whole images: it tries no further candidate once the pixels its
// candidates' marking scans read and their boxes of marks cover sum to more than this many
// times the image's pixels. Over the real and scene images the candidate that decoded started
// with at most 2.3 images spent. See TraceCandidates.
constexpr int FIRST_STAGE_WORK_IMAGES = 4;

// The square sides the size choice picks from, ascending: the decoder's table.
inline constexpr std::array<int, SQUARE_SIZE_COUNT> SQUARE_SIZES = [] {
  std::array<int, SQUARE_SIZE_COUNT> sides{};
  for (int i = 0; i < SQUARE_SIZE_COUNT; ++i) {
    sides[i] = SquareSideAt(i);
  }
  return sides;
}();

// ---- Module count and size choice

// The number of modules along a grey profile of a clock edge as a whole number, or -1.0 when no
// count can be formed, -4.0 when scratch memory is short, -5.0 for an empty profile.
double CountModulesAlongSide(const uint8* values, int count);
// Writes 1 to 3 square sizes in the order to try them; -1 when the counts describe no square.
int ChooseSymbolSizes(double countA, double countB, int sizes[3]);
int SumValues(const int* values, int n);
// Moves the values within lo..hi to the front, in order; returns how many there are.
int KeepInRange(int* values, int n, int lo, int hi);

// ---- Grid sampling and hand-off

// The last few quadrilaterals of one stage call that failed to decode for want of a symbol (not
// of memory), with what each did to the seen flag. The passes of one candidate, and neighbouring
// candidates, often meet at the very same corners; an attempt depends on nothing but the
// corners and the pixels, so a repeat gives what the first gave. Start from QuadMemo{}.
constexpr int QUAD_MEMO_SIZE = 32;
struct QuadAttempt {
  Point corners[4];
  int status;
  int seen;  // the flag's value afterwards, or -1 when the attempt left it alone
};
struct QuadMemo {
  QuadAttempt attempts[QUAD_MEMO_SIZE];
  int count;
  int next;  // the entry to overwrite once full
};

// Border lines in the order left (first arm), bottom (second arm), right, top. `memo`, where
// given, answers a repeat of a failed quadrilateral and takes each new one.
int DecodeFromBorders(Segment left, Segment bottom, Segment right, Segment top, const uint8* pixels,
                      int width, int height, int stride, TracedSymbol* out,
                      QuadMemo* memo = nullptr);
// Corners top-left, bottom-left (the L's vertex), bottom-right, top-right. `mayDiffer`, where
// given, is set unless the outcome would repeat: when an allocation failed on the way or a size
// ended otherwise than by a failed check or error correction.
int DecodeQuadrilateral(const uint8* pixels, int width, int height, int stride,
                        const Point corners[4], TracedSymbol* out, bool* mayDiffer = nullptr);
void InsetCorners(const Point corners[4], Point inset[4]);
int SampleGridPerspective(const uint8* pixels, int width, int height, int stride, uint8* samples,
                          const Point corners[4], const Point latticeCorners[4], int columns,
                          int rows);
// samples holds (columns + 2) x (rows + 2) values; writes columns x rows module bytes.
void ClassifyModules(const uint8* samples, int columns, int rows, uint8* modules);
double SegmentCosineSquared(Segment a, Segment b);

// ---- Far-side tracing and arm refinement

// `marks`, where given, is a box outside which the map holds no pixel of the mark value (and,
// for RefineArm, of MARK_VALUE): the scans then read only the part of each line inside it. As
// a scan looks for the first marked pixel along its line, and a line meets a box in one run of
// consecutive points, this changes nothing but the pixels read. Null reads whole lines.
//
// `index`, where given with `marks`, holds per column of the box the first and last row of the
// mark and per row the first and last column, built from the map on the first call that needs
// it and kept for later calls: the caller clears `ready` whenever the map may have changed. A
// scan along a column or row then reads the index instead of the line's pixels (one row apart
// in memory, along a column); what it finds is the same.
struct MarkIndex {
  int* columnFirst;  // columns entries; INT_MAX where the column holds no mark
  int* columnLast;   // -1 where the column holds no mark
  int* rowFirst;     // rows entries, likewise
  int* rowLast;
  int columns;
  int rows;
  bool ready;
  PixelBox box;  // the box it was built for
  uint8 mark;    // and the value it indexes
};
// Room for an image of width x height; false (nothing held) when memory is short.
bool AllocateMarkIndex(MarkIndex* index, int width, int height);
void ReleaseMarkIndex(MarkIndex* index);
int FitOppositeSides(const uint8* map, int width, int height, int stride, uint8 mark,
                     const SymbolCandidate* candidate, Segment right[], Segment top[], int capacity,
                     int* count, const PixelBox* marks = nullptr, MarkIndex* index = nullptr);
int TraceFarSide(const uint8* map, int width, int height, int stride, uint8 mark,
                 const SymbolCandidate* candidate, Segment* out, const PixelBox* marks = nullptr,
                 MarkIndex* index = nullptr);
int ScanSpan(int width, int height, Point from, Point to, Point through, Segment* out);
// list is a RecordArray of Point; outliers are removed from it.
int FitBorderLine(RecordArray* list, LineEq* line, Point corner, int xOnY);
int TraceFarSideByScans(const uint8* map, int width, int height, int stride, uint8 mark,
                        const SymbolCandidate* candidate, Segment* out,
                        const PixelBox* marks = nullptr, MarkIndex* index = nullptr);
// firstScan and lastScan may be null.
int ScanToLine(const uint8* map, int width, int height, int stride, uint8 mark, bool filter,
               Segment walk, Segment direction, Segment* out, Segment* firstScan, Segment* lastScan,
               const PixelBox* marks = nullptr, MarkIndex* index = nullptr);
int ImageChord(Segment line, Segment* out, int width, int height);
int LineToSegment(LineEq line, int span, Segment* out);
int RefineArm(Segment* arm, Segment other, const uint8* map, int width, int height, int stride,
              const PixelBox* marks = nullptr, MarkIndex* index = nullptr);

// ---- Marking

// One row's stretch of a fill, already marked, whose neighbouring rows are still to be searched.
struct FillSpan {
  int y;
  int left;  // the stretch's first and last columns, widened by one where the image allows
  int right;
};

// The pending stretches of the edge fills, shared by every fill of one stage call so that
// hundreds of fills per image need no allocation each: empty until a fill first needs it (start
// from FillStack{}), then kept with the largest capacity reached, freed by ReleaseFillStack.
struct FillStack {
  FillSpan* spans;
  int count;
  int capacity;
};
void ReleaseFillStack(FillStack* stack);

// Marks, in the working map, the edge components met by the scan lines of the candidate's L
// (steps parallel to each arm, SCAN_SPACING points apart). The scan buffers hold width + height
// points and values. fillFlag tells whether any fill was started. `changed`, where given,
// receives a box outside which no pixel was written (empty when none was). `fills`: the
// stage's shared seed stack, or null for one of the call's own. `sampled`, where given, receives
// the number of points the scan lines read. 0 or ERR_NO_MEMORY.
int MarkSymbolEdges(uint8* map, int width, int height, int stride, const SymbolCandidate* candidate,
                    Point* scanPoints, uint8* scanValues, bool* fillFlag,
                    PixelBox* changed = nullptr, FillStack* fills = nullptr,
                    std::int64_t* sampled = nullptr);

// The number of pixels written, or ERR_NO_MEMORY when the seed stack cannot be had or grown (the
// marks made until then stay). The first form uses a stack of its own.
int FillEdgeComponent(uint8* map, int width, int height, int stride, Point seed, uint8 fillValue,
                      uint8 backgroundValue, int gap);
int FillEdgeComponent(uint8* map, int width, int height, int stride, Point seed, uint8 fillValue,
                      uint8 backgroundValue, int gap, FillStack* stack);

}  // namespace dm
