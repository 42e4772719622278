// Side tracing: a region's two far sides traced from its corner by the border fitting, measured,
// and pushed outwards while the measurement fails or the two module counts disagree.
#pragma once

#include "borderfit/borderfit.h"
#include "mesh/farside.h"
#include "mesh/mesh_record.h"

namespace dm {

// Two sides' module counts agree when the smaller times this is at least the larger...
constexpr double SIDE_RATIO_LIMIT = 1.7;
// ...or the smaller is at least this.
constexpr int SIDE_COUNT_TRUSTED = 14;
// Measurements FitRegionSides makes before it gives up. Each retrace starts beyond the last
// border found, and a false border inside a region needs a collapse of the transitions, at least
// a module of quiet; a region side holds at most 26 modules, so no more than 13 false borders
// per side, 26 for the two, can stand before the true ones.
constexpr int SIDE_FIT_MAX_PASSES = 32;

// selector COLUMN_SIDE or ROW_SIDE; pitch 0 or a region pitch in pixels.
bool IsStartNearCorner(CandidateBlock block, Point start, int selector, int pitch);
// Traces one far side from start into trace's innerLine and outerLine. False (with
// trace->lastRegion = 1) when the start is too far out or no border was found.
bool TraceSide(const MeshContext* context, CandidateBlock block, Point start, int selector,
               int pitch, SideTrace* trace);
// start1 starts the column-side trace, start2 the row-side one. On true both traces hold a
// measured edge, moduleCount and lastRegion.
bool FitRegionSides(const MeshContext* context, CandidateBlock block, Point start1, Point start2,
                    SideTrace* rowTrace, SideTrace* columnTrace, int pitch);

// FitRegionSides with the tracer of the sides given (TraceSide in the stage), so that the
// measure-and-retrace loop can be driven by a stand-in.
using SideTracer = bool (*)(const MeshContext* context, CandidateBlock block, Point start,
                            int selector, int pitch, SideTrace* trace);
bool FitRegionSidesWith(SideTracer tracer, const MeshContext* context, CandidateBlock block,
                        Point start1, Point start2, SideTrace* rowTrace, SideTrace* columnTrace,
                        int pitch);

}  // namespace dm
