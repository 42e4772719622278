// Far-side measurement on the two-level image: each far border of a region fitted as a line
// through the colour changes between the traced inner and outer lines, the band beyond it
// classified (light: the symbol ends; dark: another region follows) and checked, and the
// modules counted along the timing pattern just inside it. Every pixel test compares with
// exactly 0 or 255.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"
#include "mesh/mesh_record.h"

namespace dm {

// Status codes of the measurement. They reuse numbers the symbol decoder gives other meanings,
// so they stay inside the mesh sampler; callers test only for zero or a positive count.
namespace meshcode {
constexpr int ERR_BORDER_BAND = -2049;
constexpr int ERR_PROFILE_LEAD = -2051;
constexpr int ERR_PROFILE_TAIL = -2052;
constexpr int ERR_PROFILE_SHORT = -2053;
constexpr int ERR_PROFILE_IRREGULAR = -2054;
constexpr int ERR_PROFILE_FEW_RUNS = -2055;
constexpr int ERR_PROFILE_COUNT = -2056;
constexpr int ERR_ROW_COUNT = -2057;
constexpr int ERR_COLUMN_COUNT = -2058;
constexpr int ERR_NO_QUIET_BAND = -2059;
}  // namespace meshcode

// The result of tracing and measuring one far side of a region.
struct SideTrace {
  Segment innerLine;         // just inside the far border (border fitting)
  Segment outerLine;         // just outside it (border fitting)
  Segment edge;              // measured border, from the near line to the far corner
  std::int32_t moduleCount;  // even, 10 to 26
  std::int32_t lastRegion;   // 1: light beyond (or the trace failed); 0: dark, a region follows
};

struct StripScanner {
  const uint8* pixels;
  int width;
  int height;
  int stride;
  int capacity;  // max(width, height)
  Point* innerPoints;
  Point* outerPoints;
  Point* edgePoints;
  Point* crossPoints;
  uint8* values;
  std::int32_t* runs;
  double* residuals;
  Segment rowEdge;
  Segment columnEdge;
  int rowLastRegion;
  int columnLastRegion;
  int rowCount;
  int columnCount;
  std::int64_t* sampled;  // where given, takes the count of pixels the scans read
};

// Allocates the scratch buffers when capacity > 0 (nothing counts the pixels read); a failed
// allocation leaves a null buffer, which MeasureFarSides reports as ERR_NO_MEMORY. Returns 0, or
// ERR_BAD_ARG for a null scanner.
int InitStripScanner(StripScanner* scanner, const uint8* pixels, int width, int height, int stride);
void ReleaseStripScanner(StripScanner* scanner);

// Measures both far sides of the block's region from the two traces' inner and outer lines.
// On 0 writes edge, lastRegion and moduleCount of both traces; on failure writes nothing.
int MeasureFarSides(StripScanner* scanner, CandidateBlock block, SideTrace* rowTrace,
                    SideTrace* columnTrace);
int FitBorderEdge(StripScanner* scanner, Segment innerSpan, Segment outerSpan, LineEq* line,
                  int* lastRegion);
int CheckQuietBand(StripScanner* scanner, Segment edge, Segment arm, int lastRegion);
int CountTimingModules(StripScanner* scanner, Segment edge, Segment inwardArm);
// A module count (even, 10 to 26) or a negative profile status. values hold 0 and 255 only;
// length must not exceed the scanner's capacity (ERR_BAD_ARG otherwise).
int CountModulesInProfile(StripScanner* scanner, const uint8* values, int length);

}  // namespace dm
