#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "foundation/geometry.h"
#include "tracing/stage.h"

namespace dm {
namespace {

struct Map {
  int width;
  int height;
  std::vector<uint8> bytes;
  Map(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, 0) {}
  uint8& at(int x, int y) { return bytes[static_cast<std::size_t>(y) * width + x]; }
  // Marks the outline of the square [x0, x1] x [y0, y1] at every second pixel, as the fill
  // leaves the edge map's half-resolution samples.
  void MarkSquare(int x0, int y0, int x1, int y1) {
    for (int x = x0; x <= x1; x += 2) {
      at(x, y0) = MARK_VALUE;
      at(x, y1) = MARK_VALUE;
    }
    for (int y = y0; y <= y1; y += 2) {
      at(x0, y) = MARK_VALUE;
      at(x1, y) = MARK_VALUE;
    }
  }
};

struct PointList {
  RecordArray array;
  explicit PointList(const std::vector<Point>& points) {
    EXPECT_TRUE(RecordArrayInit(&array, static_cast<int>(sizeof(Point))));
    for (const Point& p : points) {
      RecordArrayAppend(&array, &p);
    }
  }
  ~PointList() { RecordArrayRelease(&array); }
};

// The y of a non-vertical line at x.
double YAt(LineEq line, double x) {
  return -(line.a * x + line.c) / line.b;
}

TEST(FitBorderLineTest, OutliersInsideOrFarOffAreRemoved) {
  struct Case {
    const char* name;
    Point extra;
    bool removed;
  };
  const Case cases[] = {
      {"3 pixels towards the corner", {5, 13}, true},
      {"3 pixels away from the corner", {5, 7}, false},
      {"15 pixels off", {5, -5}, true},
  };
  for (const Case& c : cases) {
    std::vector<Point> points;
    for (int x = 0; x <= 90; x += 10) {
      points.push_back({x, 10});
    }
    points.push_back(c.extra);
    PointList list(points);
    LineEq line;
    ASSERT_EQ(FitBorderLine(&list.array, &line, Point{0, 50}, 0), OK) << c.name;
    EXPECT_EQ(list.array.count, c.removed ? 10 : 11) << c.name;
    if (c.removed) {
      EXPECT_NEAR(YAt(line, 0), 10.0, 1e-9) << c.name;
      EXPECT_NEAR(YAt(line, 90), 10.0, 1e-9) << c.name;
    }
  }
}

TEST(FitBorderLineTest, RemovalStopsAtHalfTheList) {
  // Three points on y = 10 and three far outliers: they go one by one, leaving three (6 / 2).
  PointList enough({{0, 10}, {40, 10}, {80, 10}, {20, 400}, {60, -300}, {30, 900}});
  LineEq line;
  EXPECT_EQ(FitBorderLine(&enough.array, &line, Point{0, 50}, 0), OK);
  EXPECT_EQ(enough.array.count, 3);
  EXPECT_NEAR(YAt(line, 50), 10.0, 1e-9);
  // Two points on the line and four outliers: the removal that would leave two fails.
  PointList tooMany({{0, 10}, {80, 10}, {20, 400}, {60, -300}, {30, 900}, {50, -700}});
  EXPECT_EQ(FitBorderLine(&tooMany.array, &line, Point{0, 50}, 0), ERR_TOO_FEW_POINTS);
  PointList one({{3, 3}});
  EXPECT_EQ(FitBorderLine(&one.array, &line, Point{0, 50}, 0), ERR_TOO_FEW_POINTS);
}

TEST(ImageChordTest, EntryToExitInTheLinesDirection) {
  Segment out;
  ASSERT_EQ(ImageChord(Segment{10, 10, 20, 10}, &out, 100, 50), OK);
  EXPECT_EQ(out.x1, 0);
  EXPECT_EQ(out.y1, 10);
  EXPECT_EQ(out.x2, 99);
  EXPECT_EQ(out.y2, 10);
  ASSERT_EQ(ImageChord(Segment{20, 10, 10, 10}, &out, 100, 50), OK);
  EXPECT_EQ(out.x1, 99);
  EXPECT_EQ(out.y1, 10);
  EXPECT_EQ(out.x2, 0);
  EXPECT_EQ(out.y2, 10);
  // Through the top-right image corner and down to the bottom border: the repeated corner
  // crossing is skipped.
  ASSERT_EQ(ImageChord(Segment{99, 0, 50, 49}, &out, 100, 50), OK);
  EXPECT_EQ(out.x1, 99);
  EXPECT_EQ(out.y1, 0);
  EXPECT_EQ(out.x2, 50);
  EXPECT_EQ(out.y2, 49);
  // A line that misses the image.
  EXPECT_EQ(ImageChord(Segment{200, 0, 300, 10}, &out, 100, 50), ERR_NOT_FOUND);
  EXPECT_EQ(ImageChord(Segment{5, 5, 5, 5}, &out, 100, 50), ERR_NOT_FOUND);
}

TEST(LineToSegmentTest, TwoPointsOnTheLine) {
  Segment out;
  ASSERT_EQ(LineToSegment(LineEq{0.5, -1.0, 3.0}, 1000, &out), OK);
  EXPECT_EQ(out.x1, 0);
  EXPECT_EQ(out.y1, 3);
  EXPECT_EQ(out.x2, 1000);
  EXPECT_EQ(out.y2, 503);
  ASSERT_EQ(LineToSegment(LineEq{1.0, 0.0, -2.5}, 1000, &out), OK);
  EXPECT_EQ(out.x1, 3);
  EXPECT_EQ(out.y1, 0);
  EXPECT_EQ(out.x2, 3);
  EXPECT_EQ(out.y2, 1000);
  // Steep: x is taken at y = 0 and y = span; a span of 0 becomes 100.
  ASSERT_EQ(LineToSegment(LineEq{2.0, -1.0, -10.0}, 0, &out), OK);
  EXPECT_EQ(out.x1, 5);
  EXPECT_EQ(out.y1, 0);
  EXPECT_EQ(out.x2, 55);
  EXPECT_EQ(out.y2, 100);
  EXPECT_EQ(LineToSegment(LineEq{0.5, -1.0, 3.0}, 1000, nullptr), ERR_BAD_ARG);
}

TEST(ScanToLineTest, FilterKeepsOnlyPointsBeyondTheMeanDistance) {
  Map map(60, 60);
  for (int x = 10; x <= 50; x += 2) {
    map.at(x, 20) = MARK_VALUE;  // every point 10 pixels from the walk line y = 30
  }
  const Segment walk{10, 30, 50, 30};
  const Segment up{0, 10, 0, 0};
  Segment out;
  EXPECT_EQ(
      ScanToLine(map.bytes.data(), 60, 60, 60, MARK_VALUE, true, walk, up, &out, nullptr, nullptr),
      ERR_NOT_FOUND);
  // Unfiltered, the same points give the line y = 20; the scans run from the top border down.
  Segment first;
  Segment last;
  ASSERT_EQ(
      ScanToLine(map.bytes.data(), 60, 60, 60, MARK_VALUE, false, walk, up, &out, &first, &last),
      OK);
  EXPECT_EQ(out.y1, 20);
  EXPECT_EQ(out.y2, 20);
  EXPECT_EQ(first.x1, 10);
  EXPECT_EQ(first.y1, 59);
  EXPECT_EQ(first.y2, 0);
  EXPECT_EQ(last.x1, 50);
  // With an inner edge nearer the walk seen through gaps in the outer one, the filter keeps
  // the outer one.
  for (int x = 12; x <= 48; x += 4) {
    map.at(x, 20) = 0;
    map.at(x, 26) = MARK_VALUE;
  }
  ASSERT_EQ(
      ScanToLine(map.bytes.data(), 60, 60, 60, MARK_VALUE, true, walk, up, &out, nullptr, nullptr),
      OK);
  EXPECT_EQ(out.y1, 20);
  EXPECT_EQ(out.y2, 20);
}

TEST(ScanToLineTest, WalkLongerThanTheBuffers) {
  Map map(40, 30);
  for (int x = 0; x < 40; x += 2) {
    map.at(x, 4) = MARK_VALUE;
  }
  Segment out;
  Segment first;
  Segment last;
  // The walk is cut at width + height points; the part inside the image is what it sees.
  ASSERT_EQ(ScanToLine(map.bytes.data(), 40, 30, 40, MARK_VALUE, false, Segment{0, 20, 3000, 20},
                       Segment{0, 10, 0, 0}, &out, &first, &last),
            OK);
  EXPECT_EQ(out.y1, 4);
  EXPECT_EQ(out.y2, 4);
  // From far outside: no walk point lies in the image within the buffer's reach.
  EXPECT_EQ(ScanToLine(map.bytes.data(), 40, 30, 40, MARK_VALUE, false,
                       Segment{-3000, 20, 3000, 20}, Segment{0, 10, 0, 0}, &out, &first, &last),
            ERR_NOT_FOUND);
}

bool Same(const Segment& a, const Segment& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Scans told the box of the marks find what whole-line scans find, for walks and directions at
// every angle and scan lines that graze the box's corners and sides: marks sit on the box's
// edges, so a scan skipped or entered one pixel too late would lose one.
TEST(ScanToLineTest, ScansInsideTheBoxOfMarksFindWhatWholeLinesFind) {
  Map map(90, 70);
  const PixelBox box{30, 24, 55, 41};
  for (int x = box.x0; x <= box.x1; ++x) {
    map.at(x, x % 3 == 0 ? box.y0 : box.y1) = MARK_VALUE;
  }
  for (int y = box.y0; y <= box.y1; ++y) {
    map.at(y % 2 == 0 ? box.x0 : box.x1, y) = MARK_VALUE;
  }
  map.at(box.x0, box.y0) = MARK_VALUE;
  map.at(box.x1, box.y1) = MARK_VALUE;
  map.at(box.x1, box.y0) = MARK_VALUE;
  map.at(box.x0, box.y1) = MARK_VALUE;
  std::uint32_t state = 777;
  auto next = [&state](int n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(n));
  };
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    const Segment walk{next(130) - 20, next(110) - 20, next(130) - 20, next(110) - 20};
    const Segment direction{0, 0, next(41) - 20, next(41) - 20};
    for (const bool filter : {false, true}) {
      Segment out[2] = {};
      Segment first[2] = {};
      Segment last[2] = {};
      const int whole = ScanToLine(map.bytes.data(), map.width, map.height, map.width, MARK_VALUE,
                                   filter, walk, direction, &out[0], &first[0], &last[0]);
      const int boxed = ScanToLine(map.bytes.data(), map.width, map.height, map.width, MARK_VALUE,
                                   filter, walk, direction, &out[1], &first[1], &last[1], &box);
      ASSERT_EQ(whole, boxed) << round;
      if (whole == OK) {
        ++found;
        EXPECT_TRUE(Same(out[0], out[1])) << round;
        EXPECT_TRUE(Same(first[0], first[1])) << round;
        EXPECT_TRUE(Same(last[0], last[1])) << round;
      }
    }
  }
  EXPECT_GT(found, 1000);
  // An empty box says nothing is marked: no scan is made.
  Segment out;
  const PixelBox none{0, 0, -1, -1};
  EXPECT_EQ(ScanToLine(map.bytes.data(), 90, 70, 90, MARK_VALUE, false, Segment{0, 10, 80, 10},
                       Segment{0, 0, 0, -5}, &out, nullptr, nullptr, &none),
            ERR_NOT_FOUND);
}

// An L along the left and bottom sides of the square [20, 60] x [20, 60].
SymbolCandidate SquareL() {
  return SymbolCandidate{{20, 26, 20, 56}, {24, 60, 54, 60}, {20, 60}, 0, 0.0};
}

// The square's marked outline with gaps in its top and right sides where light clock modules
// leave them, and the inner edges seen through the gaps.
Map ClockedSquare() {
  Map map(100, 90);
  map.MarkSquare(20, 20, 60, 60);
  for (int x : {30, 32, 34, 44, 46}) {
    map.at(x, 20) = 0;
    map.at(x, 24) = MARK_VALUE;
  }
  for (int y : {36, 38, 40}) {
    map.at(60, y) = 0;
    map.at(56, y) = MARK_VALUE;
  }
  return map;
}

TEST(FitOppositeSidesTest, MarkedSquareGivesItsTopAndRight) {
  Map map = ClockedSquare();
  const SymbolCandidate c = SquareL();
  Segment right[2];
  Segment top[2];
  int count = -1;
  ASSERT_EQ(FitOppositeSides(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, right, top, 2, &count),
            OK);
  ASSERT_EQ(count, 2);
  for (int j = 0; j < count; ++j) {
    LineEq t;
    LineThroughPoints(top[j].x1, top[j].y1, top[j].x2, top[j].y2, &t);
    EXPECT_EQ(LineYAtX(t, 20), 20) << "pair " << j;
    EXPECT_EQ(LineYAtX(t, 60), 20) << "pair " << j;
    EXPECT_EQ(right[j].x1, 60) << "pair " << j;
    EXPECT_EQ(right[j].x2, 60) << "pair " << j;
    EXPECT_NE(right[j].y1, right[j].y2) << "pair " << j;
  }
  // The full-image traces span the image along the far side.
  EXPECT_EQ(top[0].x1, 0);
  EXPECT_EQ(top[0].x2, 99);
  EXPECT_EQ(right[0].y1, 0);
  EXPECT_EQ(right[0].y2, 89);
  EXPECT_EQ(FitOppositeSides(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, right, top, 1, &count),
            OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(FitOppositeSides(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, right, top, 0, &count),
            ERR_BAD_ARG);
}

TEST(FitOppositeSidesTest, EmptyMapFindsNothing) {
  Map map(100, 90);
  const SymbolCandidate c = SquareL();
  Segment out;
  EXPECT_EQ(TraceFarSide(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, &out), ERR_TOO_FEW_POINTS);
  EXPECT_EQ(TraceFarSideByScans(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, &out),
            ERR_NOT_FOUND);
  Segment right[2];
  Segment top[2];
  int count = -1;
  const long long live = DmAllocStats().live;
  EXPECT_EQ(FitOppositeSides(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, right, top, 2, &count),
            OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(TraceFarSideTest, InnerEdgesSeenThroughLightClockModulesAreDropped) {
  Map map = ClockedSquare();
  const SymbolCandidate c = SquareL();
  Segment top;
  ASSERT_EQ(TraceFarSide(map.bytes.data(), 100, 90, 100, MARK_VALUE, &c, &top), OK);
  EXPECT_EQ(top.y1, 20);
  EXPECT_EQ(top.y2, 20);
  // The plain outline without inner edges: every scan point lies equally far from the guessed
  // line, so the scan method keeps none.
  Map plain(100, 90);
  plain.MarkSquare(20, 20, 60, 60);
  EXPECT_EQ(TraceFarSideByScans(plain.bytes.data(), 100, 90, 100, MARK_VALUE, &c, &top),
            ERR_NOT_FOUND);
}

TEST(TraceFarSideTest, ArmsSharingAnAxisWithAFarCorner) {
  // Both arms nearly horizontal and the corner at the end of the int range: each scan puts the
  // step it follows back, so only the bound on the steps ends the trace.
  Map map(100, 90);
  map.MarkSquare(20, 20, 60, 60);
  const SymbolCandidate flat{{30, 40, 50, 40}, {50, 41, 90, 45}, {2147483647, 41}, 0, 0.0};
  Segment out;
  const int status = TraceFarSide(map.bytes.data(), 100, 90, 100, MARK_VALUE, &flat, &out);
  EXPECT_TRUE(status == OK || status == ERR_TOO_FEW_POINTS) << status;
}

// The index of marks stands in for the scans along columns and rows inside the box of marks: on
// random maps (sparse to dense marks, other values beside them, rows padded past the width),
// random boxes (the marks' own, partly outside the image, empty) and random Ls of every
// orientation (half of them along the axes), the far sides traced and the arms refined with it
// equal those found by reading the lines. One index serves every call on a map; a new box on
// the same map is indexed afresh.
TEST(TraceFarSideTest, MarkIndexFindsWhatTheLineScansFind) {
  std::mt19937 rng(913);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int compared = 0;
  int found = 0;
  int refined = 0;
  for (int round = 0; round < 300; ++round) {
    const int w = uniform(1, 90);
    const int h = uniform(1, 90);
    const int stride = w + uniform(0, 3);
    std::vector<uint8> map(static_cast<std::size_t>(stride) * h, 0);
    const int density = uniform(0, 3);  // of 1 in 2^(2 + 2 * density) pixels marked
    PixelBox own{0, 0, -1, -1};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < stride; ++x) {
        const int r = uniform(0, (4 << (2 * density)) - 1);
        uint8& at = map[static_cast<std::size_t>(y) * stride + x];
        at = r == 0 ? MARK_VALUE : (r == 1 ? EDGE_VALUE : 0);
        if (at == MARK_VALUE && x < w) {
          own = own.x0 > own.x1 ? PixelBox{x, y, x, y}
                                : PixelBox{std::min(own.x0, x), std::min(own.y0, y),
                                           std::max(own.x1, x), std::max(own.y1, y)};
        }
      }
    }
    MarkIndex index{};
    ASSERT_TRUE(AllocateMarkIndex(&index, w, h));
    for (int b = 0; b < 3; ++b) {
      PixelBox box = own;
      if (b == 1) {
        box = PixelBox{uniform(-10, w + 5), uniform(-10, h + 5), uniform(-10, w + 10),
                       uniform(-10, h + 10)};
      } else if (b == 2) {
        box = PixelBox{uniform(0, w), uniform(0, h), -1, -1};
      }
      for (int k = 0; k < 8; ++k) {
        const Point corner{uniform(-10, w + 10), uniform(-10, h + 10)};
        Point a{uniform(-10, w + 10), uniform(-10, h + 10)};
        Point d{uniform(-10, w + 10), uniform(-10, h + 10)};
        if (k % 2 == 0) {
          // Arms along the image axes, whose scans run along whole columns and rows.
          a = k % 4 == 0 ? Point{corner.x, a.y} : Point{a.x, corner.y};
          d = k % 4 == 0 ? Point{d.x, corner.y} : Point{corner.x, d.y};
        }
        const SymbolCandidate c{{a.x, a.y, (a.x + corner.x) / 2, (a.y + corner.y) / 2},
                                {(d.x + corner.x) / 2, (d.y + corner.y) / 2, d.x, d.y},
                                corner,
                                0,
                                0.0};
        Segment scanned{};
        Segment indexed{};
        const int scannedStatus =
            TraceFarSide(map.data(), w, h, stride, MARK_VALUE, &c, &scanned, &box);
        const int indexedStatus =
            TraceFarSide(map.data(), w, h, stride, MARK_VALUE, &c, &indexed, &box, &index);
        ASSERT_EQ(scannedStatus, indexedStatus) << round << " " << b << " " << k;
        if (scannedStatus == OK) {
          ++found;
          EXPECT_TRUE(scanned.x1 == indexed.x1 && scanned.y1 == indexed.y1 &&
                      scanned.x2 == indexed.x2 && scanned.y2 == indexed.y2)
              << round << " " << b << " " << k;
        }
        Segment right[2][2];
        Segment top[2][2];
        int pairs[2] = {-1, -1};
        FitOppositeSides(map.data(), w, h, stride, MARK_VALUE, &c, right[0], top[0], 2, &pairs[0],
                         &box);
        FitOppositeSides(map.data(), w, h, stride, MARK_VALUE, &c, right[1], top[1], 2, &pairs[1],
                         &box, &index);
        ASSERT_EQ(pairs[0], pairs[1]) << round << " " << b << " " << k;
        for (int j = 0; j < pairs[0]; ++j) {
          EXPECT_TRUE(right[0][j].x1 == right[1][j].x1 && right[0][j].y1 == right[1][j].y1 &&
                      right[0][j].x2 == right[1][j].x2 && right[0][j].y2 == right[1][j].y2 &&
                      top[0][j].x1 == top[1][j].x1 && top[0][j].y1 == top[1][j].y1 &&
                      top[0][j].x2 == top[1][j].x2 && top[0][j].y2 == top[1][j].y2)
              << round << " " << b << " " << k << " pair " << j;
        }
        // The scans to a line and the arm refinements, which read the index along axes.
        Segment byScans[2]{};
        const int byScansStatus[2] = {
            TraceFarSideByScans(map.data(), w, h, stride, MARK_VALUE, &c, &byScans[0], &box),
            TraceFarSideByScans(map.data(), w, h, stride, MARK_VALUE, &c, &byScans[1], &box,
                                &index)};
        ASSERT_EQ(byScansStatus[0], byScansStatus[1]) << round << " " << b << " " << k;
        EXPECT_TRUE(byScansStatus[0] != OK ||
                    (byScans[0].x1 == byScans[1].x1 && byScans[0].y1 == byScans[1].y1 &&
                     byScans[0].x2 == byScans[1].x2 && byScans[0].y2 == byScans[1].y2))
            << round << " " << b << " " << k;
        const Segment armA{c.corner.x, c.corner.y, c.firstArm.x1, c.firstArm.y1};
        const Segment armB{c.corner.x, c.corner.y, c.secondArm.x2, c.secondArm.y2};
        for (int arm = 0; arm < 2; ++arm) {
          Segment plain = arm == 0 ? armA : armB;
          Segment fast = plain;
          const Segment other = arm == 0 ? armB : armA;
          const int plainStatus = RefineArm(&plain, other, map.data(), w, h, stride, &box);
          const int fastStatus = RefineArm(&fast, other, map.data(), w, h, stride, &box, &index);
          ASSERT_EQ(plainStatus, fastStatus) << round << " " << b << " " << k << " arm " << arm;
          EXPECT_TRUE(plain.x1 == fast.x1 && plain.y1 == fast.y1 && plain.x2 == fast.x2 &&
                      plain.y2 == fast.y2)
              << round << " " << b << " " << k << " arm " << arm;
          refined += plainStatus == OK ? 1 : 0;
        }
        ++compared;
      }
    }
    ReleaseMarkIndex(&index);
  }
  EXPECT_EQ(compared, 300 * 3 * 8);
  // Enough of the traces found a side, and of the arms a refinement, for the comparison to mean
  // something.
  EXPECT_GT(found, compared / 10);
  EXPECT_GT(refined, compared / 10);
}

TEST(ScanSpanTest, FromTheBorderOnTheOuterEndsSide) {
  Segment out;
  EXPECT_EQ(ScanSpan(100, 90, Point{20, 22}, Point{20, 60}, Point{33, 7}, &out), 90);
  EXPECT_EQ(out.x1, 33);
  EXPECT_EQ(out.y1, 0);
  EXPECT_EQ(out.x2, 33);
  EXPECT_EQ(out.y2, 89);
  EXPECT_EQ(ScanSpan(100, 90, Point{20, 60}, Point{20, 22}, Point{33, 7}, &out), 90);
  EXPECT_EQ(out.y1, 89);
  EXPECT_EQ(out.y2, 0);
  // A horizontal arm; the row is held inside the image.
  EXPECT_EQ(ScanSpan(100, 90, Point{80, 10}, Point{30, 12}, Point{5, 140}, &out), 100);
  EXPECT_EQ(out.x1, 99);
  EXPECT_EQ(out.y1, 89);
  EXPECT_EQ(out.x2, 0);
  EXPECT_EQ(out.y2, 89);
}

TEST(RefineArmTest, FitsTheOutermostMarksAlongTheArm) {
  Map map(100, 90);
  const Segment original{20, 60, 20, 22};
  const Segment other{20, 60, 58, 60};
  Segment arm = original;
  EXPECT_EQ(RefineArm(&arm, other, map.bytes.data(), 100, 90, 100), ERR_NOT_FOUND);
  EXPECT_EQ(arm.x1, original.x1);
  EXPECT_EQ(arm.y1, original.y1);
  EXPECT_EQ(arm.x2, original.x2);
  EXPECT_EQ(arm.y2, original.y2);

  // The symbol's left side lies two pixels left of the located arm.
  map.MarkSquare(18, 20, 60, 60);
  arm = original;
  ASSERT_EQ(RefineArm(&arm, other, map.bytes.data(), 100, 90, 100), OK);
  EXPECT_EQ(arm.x1, 18);
  EXPECT_EQ(arm.x2, 18);
  // It still runs from the corner's side outwards, and ends at the outermost mark's scan line.
  EXPECT_GT(arm.y1, arm.y2);
  EXPECT_EQ(arm.y2, 20);
}

}  // namespace
}  // namespace dm
