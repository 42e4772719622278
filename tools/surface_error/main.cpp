// surface_error: how far the third stage's followed grid and the plain projective map of the
// same corners put each module centre from where the scene drew it, over the curved scene
// categories. A measurement for the people tuning the surface model, not a user's tool: it
// takes the scene's true outer corners, so it measures the model, not the corner finding.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contour/grid_model.h"
#include "ecc200/symbol_size.h"
#include "testkit/sceneset.h"

namespace {

const char kUsage[] =
    "Usage: surface_error [-J N] [-v] [CATEGORY]...\n"
    "For every scene of the categories (default: bent steepperspective waving barrel), the\n"
    "mean and worst distance, in modules of the symbol's own frame, from each module centre\n"
    "the scene drew to (a) the plain projective map of the scene's true outer corners, (b) one\n"
    "projective map per data region from that region's true corners (its finder and clock\n"
    "ring included), as the second stage maps a symbol, (c) the third stage's followed grid\n"
    "from the outer corners and (d) that grid refined from the module edges in the data; then\n"
    "the same by category, bend axis, arc (nearest of 30, 45, 60, 75, 90 degrees) and data\n"
    "regions.\n"
    "  -J N   measure N scenes at once (1 to 64, default 4)\n"
    "  -v     one line per scene as well\n";

// The figures of one scene, written by a single worker and read by main after the join. The means
// hold plain sums until the end of Measure. While ok is false the figures mean nothing and error
// says why.
struct Result {
  std::string name;
  std::string category;
  std::string axis;  // "-", "columns", "rows", "diagonal"
  int arc = 0;       // nearest bin, 0 for none
  int regions = 0;
  double plainMean = 0.0, plainWorst = 0.0, followedMean = 0.0, followedWorst = 0.0;
  double regionMean = 0.0, regionWorst = 0.0;
  double refinedMean = 0.0, refinedWorst = 0.0;
  bool ok = false;
  std::string error;
};

// Strict comparison leaves a tie with the smaller bin: 37.5 is 7.5 away from both 30 and 45 and
// gives 30. Values beyond the ends go to the end bins, so 10 gives 30 and 100 gives 90.
int ArcBin(double degrees) {
  if (degrees <= 0.0) {
    return 0;
  }
  int best = 30;
  for (const int bin : {30, 45, 60, 75, 90}) {
    if (std::fabs(degrees - bin) < std::fabs(degrees - best)) {
      best = bin;
    }
  }
  return best;
}

std::string AxisName(const dm::testkit::SceneParams& p) {
  if (p.bendDegrees <= 0.0) {
    return "-";
  }
  // An axis has no sense of direction, so angles are folded into 0 to 180: 200 becomes 20, which
  // is "columns". Dropping the sign is harmless because the classes are symmetric about 90; -30
  // and 150 name the same axis, and both 30 and 150 are "diagonal". The limits 22.5, 67.5, 112.5
  // and 157.5 themselves count as diagonal.
  const double a = std::fmod(std::fabs(p.bendAxisDegrees), 180.0);
  if (a < 22.5 || a > 157.5) {
    return "columns";
  }
  return a > 67.5 && a < 112.5 ? "rows" : "diagonal";
}

// Renders one scene and measures four sets of module centres against the scene's own geometry. It
// touches nothing but the case and its own result, so several can run at once on different
// results. Each early return leaves ok false with an error text.
void Measure(const dm::testkit::SceneCase& c, Result* out) {
  // The name is set before anything can fail, since main prints it with the error.
  out->name = c.name;
  out->category = c.category;
  out->arc = ArcBin(c.params.bendDegrees);
  out->axis = AxisName(c.params);
  dm::testkit::Scene scene;
  if (!dm::testkit::RenderSceneCase(c, &scene, &out->error)) {
    return;
  }
  dm::SymbolSize size;
  if (dm::LookupSymbolSize(c.rows, c.columns, &size) != 0) {
    out->error = "no such size";
    return;
  }
  out->regions = size.regionCount;
  dm::GridLayout layout;
  dm::MakeGridLayout(size, &layout);
  dm::GridCorners corners;
  for (int i = 0; i < 4; ++i) {
    corners.x[i] = scene.corners[i].x;
    corners.y[i] = scene.corners[i].y;
  }
  // The view points into the scene's pixels and is valid only as long as scene is.
  const dm::GrayView view{scene.image.pixels.data(), scene.image.width, scene.image.height,
                          scene.image.width};
  const std::size_t n = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.columns);
  // Centres by module, row after row: px and py from the plain map, fx and fy from the followed
  // grid, rx and ry from the refined one. Module (r, col) is at r * columns + col.
  std::vector<double> px(n), py(n), fx(n), fy(n), rx(n), ry(n);
  const bool invert = c.params.invert;
  // The three calls share view, layout and corners and differ only in their flags, so differences
  // between the columns come from the model alone. If one of them fails, the whole scene is
  // dropped, which keeps all the averages over the same scenes.
  if (dm::FollowedModuleCentres(view, invert, layout, corners, false, px.data(), py.data()) !=
          dm::OK ||
      dm::FollowedModuleCentres(view, invert, layout, corners, true, fx.data(), fy.data()) !=
          dm::OK ||
      dm::FollowedModuleCentres(view, invert, layout, corners, true, rx.data(), ry.data(), true) !=
          dm::OK) {
    out->error = "the true corners make no map";
    return;
  }
  // Beyond the lens's fold or the horizon counts as far off.
  const auto offset = [&](double x, double y, int r, int col) {
    // Errors are taken in the symbol's frame, not in pixels, so that scenes of different scale and
    // tilt can be compared. The point is mapped back from the image, with u counting columns and v
    // counting rows.
    double u = 0.0, v = 0.0;
    if (!scene.geometry.ToSymbol(dm::testkit::PointF{x, y}, &u, &v)) {
      // One such module is enough to spoil a scene: among 100 modules it alone adds 10 to the
      // mean, and it sets the worst error to 1000.
      return 1e3;
    }
    // The centre of module (r, col) is at (col + 0.5, r + 0.5). For row 2, column 3 that is (3.5,
    // 2.5); a point that maps back to (3.8, 2.9) is off by hypot(0.3, 0.4) = 0.5 modules.
    return std::hypot(u - (col + 0.5), v - (r + 0.5));
  };
  // Each data region's block through the projective map of its own four true corners.
  std::vector<dm::GridMap> blocks(static_cast<std::size_t>(layout.regionRows) *
                                  static_cast<std::size_t>(layout.regionColumns));
  for (int i = 0; i < layout.regionRows; ++i) {
    for (int j = 0; j < layout.regionColumns; ++j) {
      // The block's edges in whole-symbol modules: with blocks 12 columns wide, region column 1
      // spans u from 12 to 24.
      const double u0 = j * layout.blockColumns, u1 = u0 + layout.blockColumns;
      const double v0 = i * layout.blockRows, v1 = v0 + layout.blockRows;
      // The corners go round the block from its (u0, v0) corner, along the top edge first. Each is
      // placed by the scene's true geometry, so the bend is exact at the corners and only
      // approximated inside the block.
      const dm::testkit::PointF k[4] = {
          scene.geometry.ToImage(u0, v0), scene.geometry.ToImage(u1, v0),
          scene.geometry.ToImage(u1, v1), scene.geometry.ToImage(u0, v1)};
      dm::GridCorners bc;
      for (int q = 0; q < 4; ++q) {
        bc.x[q] = k[q].x;
        bc.y[q] = k[q].y;
      }
      if (!dm::MakeGridMap(bc, layout.blockRows, layout.blockColumns,
                           &blocks[static_cast<std::size_t>(i) * layout.regionColumns + j])) {
        out->error = "a region's true corners make no map";
        return;
      }
    }
  }
  for (int r = 0; r < c.rows; ++r) {
    for (int col = 0; col < c.columns; ++col) {
      const std::size_t i = static_cast<std::size_t>(r) * c.columns + col;
      const double p = offset(px[i], py[i], r, col), f = offset(fx[i], fy[i], r, col);
      const double e = offset(rx[i], ry[i], r, col);
      out->refinedMean += e;
      out->refinedWorst = std::max(out->refinedWorst, e);
      // Integer division finds the block, and the remainder is the place within it. With blocks 12
      // columns wide, column 15 lies in block 1 at local column 3, so its centre is passed as 3.5.
      const int bi = r / layout.blockRows, bj = col / layout.blockColumns;
      double bx = 0.0, by = 0.0;
      dm::MapToImage(blocks[static_cast<std::size_t>(bi) * layout.regionColumns + bj],
                     col - bj * layout.blockColumns + 0.5, r - bi * layout.blockRows + 0.5, &bx,
                     &by);
      // The block's map gives an image point, so it is measured like the others, against the
      // module's place in the whole symbol.
      const double b = offset(bx, by, r, col);
      out->plainMean += p;
      out->regionMean += b;
      out->followedMean += f;
      out->plainWorst = std::max(out->plainWorst, p);
      out->regionWorst = std::max(out->regionWorst, b);
      out->followedWorst = std::max(out->followedWorst, f);
    }
  }
  // The sums become means only here, after every module has been added.
  out->plainMean /= static_cast<double>(n);
  out->regionMean /= static_cast<double>(n);
  out->followedMean /= static_cast<double>(n);
  out->refinedMean /= static_cast<double>(n);
  out->ok = true;
}

// Running figures for a group of scenes. The mean fields are sums of scene means, divided by
// scenes when printed, so a small symbol weighs as much as a large one; the worst fields are
// maxima over all modules of all scenes added.
struct Tally {
  int scenes = 0;
  double plainMean = 0.0, plainWorst = 0.0, followedMean = 0.0, followedWorst = 0.0;
  double regionMean = 0.0, regionWorst = 0.0;
  double refinedMean = 0.0, refinedWorst = 0.0;
  int refinedUnderQuarter = 0;
  int followedUnderQuarter = 0;  // scenes whose followed grid is everywhere within 0.25
  int plainUnderQuarter = 0;
  int regionUnderQuarter = 0;
  void Add(const Result& r) {
    ++scenes;
    plainMean += r.plainMean;
    regionMean += r.regionMean;
    followedMean += r.followedMean;
    plainWorst = std::max(plainWorst, r.plainWorst);
    regionWorst = std::max(regionWorst, r.regionWorst);
    followedWorst = std::max(followedWorst, r.followedWorst);
    // A scene counts when its worst module is at most 0.25 off, the limit included; a single
    // module at 0.26 keeps it out.
    followedUnderQuarter += r.followedWorst <= 0.25 ? 1 : 0;
    refinedMean += r.refinedMean;
    refinedWorst = std::max(refinedWorst, r.refinedWorst);
    refinedUnderQuarter += r.refinedWorst <= 0.25 ? 1 : 0;
    plainUnderQuarter += r.plainWorst <= 0.25 ? 1 : 0;
    regionUnderQuarter += r.regionWorst <= 0.25 ? 1 : 0;
  }
};

}  // namespace

// Collects the cases, measures them on several threads, then tallies and prints on the main thread
// alone. Exits with 2 for bad arguments or a category that cannot be listed, and with 1 when some
// scene could not be measured.
int main(int argc, char** argv) {
  int jobs = 4;
  bool verbose = false;
  std::vector<std::string> categories;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-v") {
      verbose = true;
    } else if (a == "-J") {
      char* end = nullptr;
      const long v = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      // Without a following argument end stays null, so that test has to come before the one that
      // reads through it.
      if (i + 1 >= argc || *end != '\0' || v < 1 || v > 64) {
        std::fprintf(stderr, "surface_error: -J wants a whole number from 1 to 64\n");
        return 2;
      }
      jobs = static_cast<int>(v);
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "surface_error: unknown option '%s'\n", a.c_str());
      return 2;
    } else {
      categories.push_back(a);
    }
  }
  if (categories.empty()) {
    categories = {"bent", "steepperspective", "waving", "barrel"};
  }
  std::vector<dm::testkit::SceneCase> cases;
  for (const std::string& category : categories) {
    std::string error;
    std::vector<dm::testkit::SceneCase> some;
    // All categories are resolved before any scene is rendered, so a mistyped name fails at once
    // and not after a long run.
    if (!dm::testkit::SceneSetCategory(category, &some, &error)) {
      std::fprintf(stderr, "surface_error: %s: %s\n", category.c_str(), error.c_str());
      return 2;
    }
    cases.insert(cases.end(), some.begin(), some.end());
  }
  // Sized once, before the threads start: each worker writes only the element of the index it
  // took, so no lock is needed for results, and the elements must not move while workers run.
  std::vector<Result> results(cases.size());
  std::mutex mutex;
  // The index of the next case to hand out, read and changed only under the mutex.
  std::size_t next = 0;
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (;;) {
        // Cases are handed out one at a time, so a thread that gets slow scenes does not hold up
        // the others. The lock covers only the taking of an index; holding it through Measure
        // would make the threads run one after another.
        std::size_t k;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (next >= cases.size()) {
            return;
          }
          k = next++;
        }
        Measure(cases[k], &results[k]);
      }
    });
  }
  // The workers hold references to locals of main, and the results are complete only once every
  // worker has returned.
  for (std::thread& t : workers) {
    t.join();
  }
  int status = 0;
  if (verbose) {
    std::printf(
        "scene\taxis\tarc\tregions\tplain mean\tplain worst\tregion maps mean\t"
        "region maps worst\tfollowed mean\tfollowed worst\trefined mean\trefined worst\n");
  }
  // (category, axis, arc, regions)
  std::map<std::tuple<std::string, std::string, int, int>, Tally> groups;
  std::map<std::string, Tally> byCategory;
  // Results stand in case order whatever order the threads finished in, so the output does not
  // depend on -J.
  for (const Result& r : results) {
    if (!r.ok) {
      std::fprintf(stderr, "surface_error: %s: %s\n", r.name.c_str(), r.error.c_str());
      // A failed scene is left out of both tables but does not stop the report; the exit status
      // records it.
      status = 1;
      continue;
    }
    if (verbose) {
      std::printf("%s\t%s\t%d\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\n",
                  r.name.c_str(), r.axis.c_str(), r.arc, r.regions, r.plainMean, r.plainWorst,
                  r.regionMean, r.regionWorst, r.followedMean, r.followedWorst, r.refinedMean,
                  r.refinedWorst);
    }
    // Each measured scene enters both tables. A group comes into being only when a scene is added
    // to it, so the divisions by scenes below never meet a zero.
    groups[{r.category, r.axis, r.arc, r.regions}].Add(r);
    byCategory[r.category].Add(r);
  }
  if (verbose) {
    std::printf("\n");
  }
  const auto print = [](const char* label, const Tally& t) {
    std::printf(
        "%-36s %4d   %6.3f %6.3f %3d   %6.3f %6.3f %3d   %6.3f %6.3f %3d   %6.3f %6.3f %3d\n",
        label, t.scenes, t.plainMean / t.scenes, t.plainWorst, t.plainUnderQuarter,
        t.regionMean / t.scenes, t.regionWorst, t.regionUnderQuarter, t.followedMean / t.scenes,
        t.followedWorst, t.followedUnderQuarter, t.refinedMean / t.scenes, t.refinedWorst,
        t.refinedUnderQuarter);
  };
  std::printf("%-36s %4s   %-17s   %-17s   %-17s   %-17s\n", "", "", "plain map", "region maps",
              "followed grid", "refined grid");
  std::printf("%-36s %4s   %6s %6s %3s   %6s %6s %3s   %6s %6s %3s   %6s %6s %3s\n",
              "category axis arc regions", "n", "mean", "worst", "ok", "mean", "worst", "ok",
              "mean", "worst", "ok", "mean", "worst", "ok");
  // The map's order is the table's order: category, then axis, then arc and regions compared as
  // numbers.
  for (const auto& [key, tally] : groups) {
    const auto& [category, axis, arc, regions] = key;
    char label[96];
    // A label longer than 95 characters is cut to fit, not written past the buffer.
    std::snprintf(label, sizeof label, "%s %s %d %d", category.c_str(), axis.c_str(), arc, regions);
    print(label, tally);
  }
  std::printf("\n");
  for (const auto& [category, tally] : byCategory) {
    print(category.c_str(), tally);
  }
  std::printf(
      "\nmean: mean over the scenes of each scene's mean error; worst: the worst module of any "
      "scene;\nok: scenes whose every module lies within 0.25 modules. Errors in modules.\n");
  return status;
}
