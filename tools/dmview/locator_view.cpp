/*
 * Runs LocateCandidates on an image, then repeats parts of its work to show what lies behind the
 * ranking: the four segment lists and the arm tests' verdict on each candidate. FindWithLocator
 * collects this in a LocatorFindings, where passes runs parallel to candidates. DrawLocatorView
 * paints in layers, edges first, then segments, then candidates, and DescribeLocatorFindings
 * prints the candidates by rank.
 */
#include "tools/dmview/locator_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "foundation/containers.h"
#include "locator/locator_internal.h"

namespace dm::view {

namespace {

// One colour per direction map.
constexpr Rgb kListColour[4] = {{255, 70, 70}, {70, 220, 70}, {80, 140, 255}, {235, 90, 235}};
constexpr Rgb kEdgeColour{0, 190, 210};
constexpr Rgb kFirstArmColour{255, 230, 0};
constexpr Rgb kSecondArmColour{255, 140, 0};
constexpr Rgb kFailedColour{150, 150, 150};
constexpr Rgb kCornerColour{255, 255, 255};

// Copies the records out so that the array can be released afterwards. The array must hold Segment
// records, as the cast checks nothing.
std::vector<Segment> Items(const RecordArray& array) {
  const auto* p = static_cast<const Segment*>(array.data);
  return std::vector<Segment>(p, p + array.count);
}

// Repeats the test of one arm, going from `from` to `to` over the kept edge map. points and values
// are work space; one size is passed for both, so they must be equally long.
bool ArmOk(const LocatorFindings& f, int width, int height, Point from, Point to, Segment probe,
           std::vector<Point>* points, std::vector<std::uint8_t>* values) {
  int walked = 0;
  const int empty =
      CountEmptyProbes(f.edgeMap.data(), width, height, width, from, to, probe, points->data(),
                       values->data(), static_cast<int>(points->size()), &walked);
  return ArmPasses(empty, walked);
}

}  // namespace

LocatorFindings FindWithLocator(const std::uint8_t* pixels, int width, int height) {
  LocatorFindings f;
  f.edgeMap.assign(static_cast<std::size_t>(width) * height, 0);
  RecordArray candidates{};
  RecordArrayInit(&candidates, static_cast<int>(sizeof(SymbolCandidate)));
  const auto start = std::chrono::steady_clock::now();
  f.status = LocateCandidates(pixels, width, height, width, &candidates, f.edgeMap.data());
  const auto stop = std::chrono::steady_clock::now();
  f.milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
  const auto* c = static_cast<const SymbolCandidate*>(candidates.data);
  f.candidates.assign(c, c + candidates.count);
  RecordArrayRelease(&candidates);

  // The segments again, as the pairing saw them.
  std::vector<std::uint8_t> scratch(f.edgeMap.size());
  RecordArray lists[4];
  for (RecordArray& list : lists) {
    RecordArrayInit(&list, static_cast<int>(sizeof(Segment)));
  }
  // scratch is handed over in place of f.edgeMap, which must stay as LocateCandidates left it for
  // the arm tests below. The numbers have to agree with those the locator uses, or the lists would
  // not be the ones it paired.
  ExtractEdgeSegments(pixels, width, height, width, scratch.data(), GRADIENT_FLOOR, 10, 10, 40, 20,
                      &lists[0], &lists[1], &lists[2], &lists[3]);
  for (int k = 0; k < 4; ++k) {
    f.lists[k] = Items(lists[k]);
    RecordArrayRelease(&lists[k]);
  }

  // The ranking's verdicts, recomputed on the edge map it probed.
  std::vector<Point> points(static_cast<std::size_t>(width) + height);
  std::vector<std::uint8_t> values(points.size());
  for (const SymbolCandidate& k : f.candidates) {
    // Each arm is probed with a segment from the corner along the other arm. With the corner at
    // (10, 50) and the second arm ending at (60, 50), the first arm is tested with (10, 50)-(60,
    // 50).
    const Segment towardsSecond{k.corner.x, k.corner.y, k.secondArm.x2, k.secondArm.y2};
    const Segment towardsFirst{k.corner.x, k.corner.y, k.firstArm.x1, k.firstArm.y1};
    // The first arm is walked from its start to the corner, the second from the corner to its end.
    // If the first fails, the second is not walked, as the verdict is settled.
    const bool pass = ArmOk(f, width, height, Point{k.firstArm.x1, k.firstArm.y1}, k.corner,
                            towardsSecond, &points, &values) &&
                      ArmOk(f, width, height, k.corner, Point{k.secondArm.x2, k.secondArm.y2},
                            towardsFirst, &points, &values);
    f.passes.push_back(pass);
    f.passing += pass ? 1 : 0;
  }
  return f;
}

void DrawLocatorView(const LocatorFindings& f, const LocatorViewOptions& options, Canvas* canvas) {
  // The canvas size is the image size times the scale, so this division is exact. A canvas of
  // another image would make the edge map index below wrong.
  const int width = canvas->width() / canvas->scale();
  const int height = canvas->height() / canvas->scale();
  if (options.edges) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (f.edgeMap[static_cast<std::size_t>(y) * width + x] != 0) {
          canvas->Cell(x, y, kEdgeColour);
        }
      }
    }
  }
  const int dot = std::max(1, canvas->scale());
  if (options.segments) {
    for (int k = 0; k < 4; ++k) {
      for (const Segment& s : f.lists[k]) {
        canvas->Line(s.x1, s.y1, s.x2, s.y2, kListColour[k]);
        // The dot marks the end: the dark side lies to the left of the way towards it.
        canvas->Dot(s.x2, s.y2, dot, kListColour[k]);
      }
    }
  }
  const int count = static_cast<int>(f.candidates.size());
  const int shown = options.candidates < 0 ? count : std::min(count, options.candidates);
  // Drawn from the last shown to the first, so that the best ranked lies on top.
  for (int i = shown - 1; i >= 0; --i) {
    const SymbolCandidate& c = f.candidates[i];
    // A failed candidate still uses up its place: with three shown and one of them failing, two
    // are drawn.
    if (!f.passes[i] && !options.failing) {
      continue;
    }
    const int thickness = i == 0 ? 3 : 2;
    const Rgb first = f.passes[i] ? kFirstArmColour : kFailedColour;
    const Rgb second = f.passes[i] ? kSecondArmColour : kFailedColour;
    // Both arms are drawn up to the corner itself, so a gap between a segment's near end and the
    // corner shows only in the text, which prints the segments' own ends.
    canvas->Line(c.firstArm.x1, c.firstArm.y1, c.corner.x, c.corner.y, first, thickness);
    canvas->Line(c.corner.x, c.corner.y, c.secondArm.x2, c.secondArm.y2, second, thickness);
    canvas->Dot(c.secondArm.x2, c.secondArm.y2, dot + 1, second);
    canvas->Cross(c.corner.x, c.corner.y, 3 * dot + 2, kCornerColour);
  }
}

std::string DescribeLocatorFindings(const LocatorFindings& f, int candidates) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line,
                "status %d, %.2f ms; segments %zu %zu %zu %zu; candidates %zu, %d passing\n",
                f.status, f.milliseconds, f.lists[0].size(), f.lists[1].size(), f.lists[2].size(),
                f.lists[3].size(), f.candidates.size(), f.passing);
  out += line;
  const int count = static_cast<int>(f.candidates.size());
  const int shown = candidates < 0 ? count : std::min(count, candidates);
  // Failed candidates are listed whatever options.failing says, so a rank printed here may have no
  // mark in the picture.
  for (int i = 0; i < shown; ++i) {
    const SymbolCandidate& c = f.candidates[i];
    std::snprintf(line, sizeof line,
                  "#%d %s corner (%d, %d) first (%d, %d)-(%d, %d) second (%d, %d)-(%d, %d) "
                  "score %d cos2 %.3f\n",
                  i, f.passes[i] ? "pass" : "fail", c.corner.x, c.corner.y, c.firstArm.x1,
                  c.firstArm.y1, c.firstArm.x2, c.firstArm.y2, c.secondArm.x1, c.secondArm.y1,
                  c.secondArm.x2, c.secondArm.y2, c.score, c.cosSquared);
    out += line;
  }
  return out;
}

}  // namespace dm::view
