// Side tracing: the far sides of a region traced by the border fitting, measured on the
// two-level image, and pushed outwards while the measurement fails or the counts disagree.
#include "mesh/sidetrace.h"

#include <cstdint>

#include "mesh/context.h"

namespace dm {

namespace {

// Squared distances in floating point: exact wherever the integer form would not overflow (up
// to 2^53), and still ordered sensibly for points anywhere in the int range.
double DistanceSquaredWide(Point p, Point q) {
  const double dx = static_cast<double>(q.x) - p.x;
  const double dy = static_cast<double>(q.y) - p.y;
  return dx * dx + dy * dy;
}

double LengthSquared(Segment s) {
  return DistanceSquaredWide(Point{s.x1, s.y1}, Point{s.x2, s.y2});
}

bool SameLines(const SideTrace& a, const SideTrace& b) {
  const auto same = [](Segment s, Segment t) {
    return s.x1 == t.x1 && s.y1 == t.y1 && s.x2 == t.x2 && s.y2 == t.y2;
  };
  return same(a.innerLine, b.innerLine) && same(a.outerLine, b.outerLine);
}

}  // namespace

bool IsStartNearCorner(CandidateBlock block, Point start, int selector, int pitch) {
  const double d2 = DistanceSquaredWide(block.corner, start);
  if (pitch != 0) {
    return d2 < 36.0 * pitch * pitch;
  }
  const Segment along = selector != ROW_SIDE ? block.armB : block.armA;
  return d2 <= 4.0 * LengthSquared(along);
}

bool TraceSide(const MeshContext* context, CandidateBlock block, Point start, int selector,
               int pitch, SideTrace* trace) {
  if (context == nullptr || trace == nullptr) {
    return false;
  }
  if (!IsStartNearCorner(block, start, selector, pitch)) {
    trace->lastRegion = 1;
    return false;
  }
  BorderSearch search{};
  InitBorderSearch(&search, context->pixels, context->width, context->height, context->stride,
                   block.armA, block.armB, block.corner, selector);
  search.sampled = context->sampled;
  if (FindFarBorder(&search, start, &trace->innerLine, &trace->outerLine) != OK) {
    trace->lastRegion = 1;
    return false;
  }
  return true;
}

bool FitRegionSidesWith(SideTracer tracer, const MeshContext* context, CandidateBlock block,
                        Point start1, Point start2, SideTrace* rowTrace, SideTrace* columnTrace,
                        int pitch) {
  if (tracer == nullptr || context == nullptr || rowTrace == nullptr || columnTrace == nullptr) {
    return false;
  }
  rowTrace->lastRegion = 0;
  columnTrace->lastRegion = 0;
  if (!tracer(context, block, start1, COLUMN_SIDE, pitch, columnTrace) ||
      !tracer(context, block, start2, ROW_SIDE, pitch, rowTrace)) {
    return false;
  }
  StripScanner scanner{};
  InitStripScanner(&scanner, context->pixels, context->width, context->height, context->stride);
  scanner.sampled = context->sampled;
  bool accepted = false;
  for (int pass = 0; pass < SIDE_FIT_MAX_PASSES; ++pass) {
    if (MeasureFarSides(&scanner, block, rowTrace, columnTrace) == OK) {
      const int lo = rowTrace->moduleCount < columnTrace->moduleCount ? rowTrace->moduleCount
                                                                      : columnTrace->moduleCount;
      const int hi = rowTrace->moduleCount < columnTrace->moduleCount ? columnTrace->moduleCount
                                                                      : rowTrace->moduleCount;
      if (lo * SIDE_RATIO_LIMIT >= hi || lo >= SIDE_COUNT_TRUSTED) {
        accepted = true;
        break;
      }
    }
    // Push the side whose outer line lies nearer the corner beyond its present far border.
    Point next2{};
    Point next1{};
    if (IntersectLines(block.armA, rowTrace->outerLine, &next2) != OK ||
        IntersectLines(block.armB, columnTrace->outerLine, &next1) != OK) {
      break;  // an outer line parallel to its arm gives no start
    }
    const bool columnSide =
        DistanceSquaredWide(block.corner, next1) <= DistanceSquaredWide(block.corner, next2);
    SideTrace* target = columnSide ? columnTrace : rowTrace;
    const SideTrace before = *target;
    if (!tracer(context, block, columnSide ? next1 : next2, columnSide ? COLUMN_SIDE : ROW_SIDE,
                pitch, target)) {
      break;
    }
    if (SameLines(before, *target)) {
      break;  // the same border again: every further pass would repeat this one
    }
  }
  ReleaseStripScanner(&scanner);
  return accepted;
}

bool FitRegionSides(const MeshContext* context, CandidateBlock block, Point start1, Point start2,
                    SideTrace* rowTrace, SideTrace* columnTrace, int pitch) {
  return FitRegionSidesWith(TraceSide, context, block, start1, start2, rowTrace, columnTrace,
                            pitch);
}

}  // namespace dm
