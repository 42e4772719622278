// Border fitting: the far border of a data region found from the density of dark-light
// transitions in a binarised image. Walking outward along one arm of the L, lines looking back
// across the symbol cross data (moderate counts), then the far timing border (a change at every
// module, a peak), then the quiet zone (the count collapses).
#pragma once

#include <cstdint>

#include "foundation/geometry.h"

namespace dm {

// Which far side a search looks for: COLUMN_SIDE the one running parallel to arm A (walking
// along arm B), ROW_SIDE the one parallel to arm B (walking along arm A).
constexpr int ROW_SIDE = 0;
constexpr int COLUMN_SIDE = 1;

// The border fitting's own "not found" result; it never leaves the mesh sampler.
constexpr int BORDER_NOT_FOUND = -1;

constexpr double PROBE_LENGTH = 80.0;
constexpr double TILT_OFFSET = 8.0 / 3.0;
constexpr int PEAK_MIN_TRANSITIONS = 5;
constexpr int DROP_MAX_TRANSITIONS = 6;
constexpr int DROP_SPAN = 13;

constexpr double EXIT_OVERSHOOT = 20.0;
constexpr int MAX_SCAN_LENGTH = 1000;
constexpr int WINDOW_LENGTH = 100;
constexpr int SHORT_WALK_LIMIT = 150;
constexpr int WINDOW_OVERLAP = 15;
constexpr int PROFILE_CAPACITY = 200;
constexpr int DENSITY_SCALE = 10000;
constexpr int DENSITY_FLOOR = 50;
constexpr int TRIM_MARGIN = 4;
constexpr int CORNER_GUARD = 12;
constexpr int MIN_PROFILE_LENGTH = 16;

// Working record of one search; lives on the caller's stack, needs no release.
struct BorderSearch {
  const uint8* pixels;  // two-level image, 0 and 255
  int width;
  int height;
  int stride;
  Segment armA;  // both arms run from the corner's end outwards
  Segment armB;
  Point corner;
  uint8 selector;  // nonzero: COLUMN_SIDE
  int peakMinTransitions;
  int dropMaxTransitions;
  int dropSpan;
  std::int64_t* sampled;  // where given, takes the count of pixels the profile lines read
};

// One position of a transition profile.
struct ProfileRecord {
  std::int32_t density;  // transitions * DENSITY_SCALE / samples, smoothed before the search
  std::int32_t transitions;
  Point position;     // walk position the look-back line starts from
  Segment direction;  // look-back direction (its vector)
};

// Fills the record; the thresholds take their constant values, nothing counts the pixels read.
// ERR_BAD_ARG for a null record.
int InitBorderSearch(BorderSearch* search, const uint8* pixels, int width, int height, int stride,
                     Segment armA, Segment armB, Point corner, int selector);

// Search engine. 0 when both lines were found (written only then), BORDER_NOT_FOUND otherwise.
int FindFarBorder(const BorderSearch* search, Point start, Segment* innerLine, Segment* outerLine);
// Replaces the perpendicular by a tilted copy of `second` when the two nearly coincide, and
// writes the third direction. Returns 0, or ERR_BAD_ARG for a null pointer.
int ChooseSearchDirections(Segment second, Segment* perpendicular, Segment* third);
// 0, BORDER_NOT_FOUND when a point cannot be placed, ERR_BAD_ARG for a sign other than +1/-1.
int TiltedDirection(Segment direction, int sign, Segment* out);
bool DirectionsNear(Point p, Segment g, Segment t);

// Where the look-back line from p in `direction` meets the diagonal's line, and how many walk
// steps away. False when the two are parallel or the crossing lies out of all reach.
bool LookBackFrom(Segment direction, Segment diagonal, Point p, Point* crossing, int* steps);
// LookBackFrom for each of `count` walk points: usable[i] takes its result, crossings[i] and
// steps[i] are written when it is true. Consecutive points a step apart cost no division.
void LookBackAlongWalk(Segment direction, Segment diagonal, const Point* walk, int count,
                       Point* crossings, int* steps, bool* usable);

// Profile scan.
int ScanBorderProfiles(const BorderSearch* search, Segment first, Segment second,
                       Segment perpendicular, Segment third, Segment diagonal, Point start,
                       Segment* innerLine, Segment* outerLine);
// The walk of n positions is scanned in overlapping windows: the first covers positions 0 to
// FirstWindowLength(n) - 1; NextWindow moves (origin, length) on to the next window, false when
// the current one already ends at n.
int FirstWindowLength(int n);
bool NextWindow(int n, int* origin, int* length);
int ClipLineToImage(const BorderSearch* search, Segment line, Point* entry, Point* exit);
int ChebyshevDistance(Point p, Point q);
// Removes single-sample glitches in place, then counts value changes.
int CountTransitions(uint8* values, int length);
// The count CountTransitions gives, with the values left as they are.
int CountTransitionsReadOnly(const uint8* values, int length);
void SmoothProfile(ProfileRecord* profile, int count);
int TrimProfile(const ProfileRecord* profile, int* count);
void ResetProfile(ProfileRecord* profile, int count, Segment direction);

// Peak detection. skip: searching starts at *skip + 1; on success it becomes the collapse index.
int DecideBorder(const ProfileRecord* parallel, const ProfileRecord* perpendicular,
                 const ProfileRecord* third, const ProfileRecord* max, const ProfileRecord* min,
                 int count, int* skip, Segment* innerLine, Segment* outerLine);
int FindBorderByDirection(const ProfileRecord* parallel, const ProfileRecord* perpendicular,
                          const ProfileRecord* third, int count, int* skip, Segment* innerLine,
                          Segment* outerLine);
int FindBorderCombined(const ProfileRecord* max, const ProfileRecord* min, int count, int* skip,
                       Segment* innerLine, Segment* outerLine);
int FindPeakAndDrop(const ProfileRecord* profile, int count, int start, int* peak, int* drop);
// mode 1: both in max; 2: both in min; 3: peak in max, collapse in min.
int FindPeakAndDropCombined(const ProfileRecord* max, const ProfileRecord* min, int count,
                            int start, int* a, int* b, int* mode);
int AverageDensity(const ProfileRecord* profile, int count);

}  // namespace dm
