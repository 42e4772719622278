// dmview: pictures of what the reader's stages see in an image, for people debugging them.
// Each view is a subcommand; `dmview stats` prints the locator's figures for many inputs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "testkit/sceneset.h"
#include "tools/dmview/canvas.h"
#include "tools/dmview/contour_view.h"
#include "tools/dmview/input.h"
#include "tools/dmview/locator_view.h"
#include "tools/dmview/mesh_view.h"
#include "tools/dmview/surface_view.h"
#include "tools/imageio/imageio.h"

#ifndef DM_VERSION
// The build may define DM_VERSION; without it, --version prints "dmview unknown".
#define DM_VERSION "unknown"
#endif

namespace {

using dm::view::Canvas;
using dm::view::Input;
using dm::view::LoadInput;

// Exit statuses must stay at 0 or above, because ParseViewArgs returns -1 to mean that the view
// should go on.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Pictures beyond this many canvas pixels are refused rather than drawn.
constexpr long long kMaxCanvasPixels = 64LL * 1024 * 1024;

// The text is kept in step by hand. The defaults it names are set in ViewArgs (3 candidates),
// RunContourView (8) and RunSurfaceView (1), and the switches in the sets each view passes to
// ParseViewArgs.
const char kUsage[] =
    "Usage: dmview VIEW [OPTION]... INPUT OUTPUT.png\n"
    "       dmview stats [--scenes[=CATEGORY,...]] INPUT...\n"
    "Draw what a stage of the reader sees in INPUT over the image and write it as a PNG.\n"
    "INPUT is an image file (PNG, JPEG, PGM, PPM; - for standard input) or, when no such\n"
    "file exists, a scene of the test kit's scene set by name (<category>-<index>[-<seed>]).\n"
    "\n"
    "Views:\n"
    "  locator    the edge map (cyan), the directed segments of the four direction maps\n"
    "             (red: across columns, green: across rows, blue and magenta: the two\n"
    "             diagonals; a dot marks each segment's end, its dark side lies on the left\n"
    "             of the way there), and the best ranked L candidates (yellow: the first arm\n"
    "             running to the corner, orange: the second arm running away from it, white\n"
    "             cross: the corner). For a scene, the true L is drawn in white.\n"
    "  mesh       the second stage's view over the binarised image: for each candidate its\n"
    "             arms (yellow; orange when no outline was fitted), the fitted row borders\n"
    "             (red) and column borders (blue) of its data regions, borders covered by a\n"
    "             region spanning more than one (grey) and the node grid (green crosses);\n"
    "             prints the module counts and the sizes tried per candidate\n"
    "  contour    the third stage's view over its binarised map (dark ink black; --light\n"
    "             for the light ink): the candidate quadrilaterals in the order the stage\n"
    "             tries them (the first six red, orange, yellow, green, cyan, magenta, the\n"
    "             rest grey; the image's own outline dashed) and the symbols it read (white,\n"
    "             the finder's corner a blue dot, the corner ending the solid side a blue\n"
    "             cross); prints the candidates and the symbols\n"
    "  surface    the third stage's surface model over the image: for every symbol it\n"
    "             reads, the followed grid (followed again from the corners the stage\n"
    "             returned) as curves through the module centres, rows orange and columns\n"
    "             cyan, and its four outer corners (white dots, the finder's corner blue);\n"
    "             when none reads, the first candidate quadrilaterals (red, then grey) and,\n"
    "             for a scene, the grid followed from the scene's true corners; prints the\n"
    "             corners and, for a scene, each grid's mean and worst distance from the\n"
    "             module centres the scene drew, in modules\n"
    "  stats      no picture: one tab-separated line per INPUT with the image size, the\n"
    "             segments per list, the candidates, how many pass the arm tests, for a\n"
    "             scene the rank of its true L among the candidates (-1: missing), and the\n"
    "             milliseconds spent locating. --scenes[=CATEGORY,...] adds the scene set\n"
    "             (or some of its categories) to the inputs\n"
    "\n"
    "Options of the locator and mesh views:\n"
    "  --candidates N   draw the N best ranked candidates (default 3; all for -1)\n"
    "  --failing        locator: draw candidates that failed the arm tests too (grey)\n"
    "  --no-edges       locator: leave out the edge map\n"
    "  --no-segments    locator: leave out the segments\n"
    "  --scale S        enlarge each pixel to S x S (1 to 8; default: about 640 across)\n"
    "  -q, --quiet      do not print the candidates\n"
    "\n"
    "Options of the contour view (--candidates, --scale and -q as above; 8 candidates by\n"
    "default):\n"
    "  --light          draw the map of light ink (light modules on a dark ground)\n"
    "  --all            read every symbol, with the cap for many symbols, not just the first\n"
    "  --image-is-symbol  try the image's own outline first, as when the caller says so\n"
    "\n"
    "Options of the surface view (--candidates, --scale, -q, --light, --all and\n"
    "--image-is-symbol as above; 1 candidate by default):\n"
    "  --plain          draw the plain projective grid of the same corners in grey beneath\n"
    "  --truth          a scene: follow the grid from its true corners too\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when the picture was written (whatever was found), 1 when an input\n"
    "cannot be read or the picture cannot be written, 2 for a usage error.\n";

// Returns the status so that a caller can report and leave in one statement, as in `return
// Usage(...)`. Failure below works the same way.
int Usage(const std::string& message) {
  std::fprintf(stderr, "dmview: %s (see dmview --help)\n", message.c_str());
  return kExitUsage;
}

// `input` is whichever file the message concerns; the views also pass the output's name when
// writing fails.
int Failure(const std::string& input, const std::string& message) {
  std::fprintf(stderr, "dmview: %s: %s\n", input.c_str(), message.c_str());
  return kExitFailure;
}

// Takes a decimal number only if it fills the whole string and lies within lo to hi; otherwise
// *out keeps its value. strtol alone would read "12x" as 12, so `end` must have reached the
// terminator. An empty string gets there without a digit and is refused separately. A number too
// large for long comes back as the largest long, which the range test refuses for the bounds used
// here.
bool ParseInt(const std::string& text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// The arguments every picture view takes; `flags` holds the view's own switches that were given.
struct ViewArgs {
  // Holds for the locator and mesh views. The contour and surface views put their own default here
  // before parsing, so a --candidates on the command line still wins.
  int candidates = 3;
  // 0 means that no --scale was given. The option's lower bound of 1 keeps a user from entering
  // it, and PrepareView replaces it in the caller's copy.
  int scale = 0;
  bool quiet = false;
  // Only names from the view's own switch set get in here, and giving a switch twice changes
  // nothing.
  std::set<std::string> flags;
  std::vector<std::string> files;
};

// -1 when the view should go on, else the exit status (help shown or a usage error).
int ParseViewArgs(const std::vector<std::string>& args, const std::set<std::string>& switches,
                  ViewArgs* view) {
  // Options and files may come in any order. The index is advanced by hand where an option takes
  // the next argument as its value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--candidates" || a == "--scale") {
      if (i + 1 >= args.size()) {
        return Usage(a + " needs a value");
      }
      // The next argument is taken as the value whatever it looks like, so "--candidates -1" works
      // and the -1 is not refused as an unknown option.
      const std::string& v = args[++i];
      if (a == "--candidates" && !ParseInt(v, -1, 1 << 30, &view->candidates)) {
        return Usage("--candidates wants a whole number from -1 on, not '" + v + "'");
      }
      if (a == "--scale" && !ParseInt(v, 1, 8, &view->scale)) {
        return Usage("--scale wants a whole number from 1 to 8, not '" + v + "'");
      }
    } else if (switches.count(a) > 0) {
      // This test has to come before the one for unknown options, since a switch starts with a
      // dash too.
      view->flags.insert(a);
    } else if (a == "-q" || a == "--quiet") {
      view->quiet = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      // Help ends the parsing at once, so mistakes later on the line go unreported, while one
      // before it has already returned a usage error.
      return kExitOk;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      // A lone "-" is not an option: it falls through to the files, where it means standard input.
      return Usage("unknown option '" + a + "'");
    } else {
      view->files.push_back(a);
    }
  }
  return -1;
}

// Loads the INPUT of a picture view (files: INPUT, OUTPUT.png) and settles the scale (0: about
// 640 pixels across); kExitOk, or the exit status after a one-line message.
int PrepareView(const char* view, const std::vector<std::string>& files, Input* input, int* scale) {
  if (files.size() != 2) {
    return Usage(std::string("the ") + view + " view wants one INPUT and one OUTPUT.png");
  }
  std::string error;
  if (!LoadInput(files[0], input, &error)) {
    return Failure(files[0], error);
  }
  const int w = input->image.width;
  const int h = input->image.height;
  // The scale must be settled before the size test below, which multiplies by it.
  if (*scale == 0) {
    *scale = dm::view::AutoScale(w, h);
  }
  // The cast makes the whole product 64 bits wide. An 8000 x 8000 image has 64,000,000 pixels and
  // passes at scale 1 against the limit of 67,108,864; at scale 8 it would need 4,096,000,000,
  // which is refused and would not even fit a 32-bit int.
  if (static_cast<long long>(w) * h * *scale * *scale > kMaxCanvasPixels) {
    return Failure(files[0], "image too large to draw at scale " + std::to_string(*scale));
  }
  return kExitOk;
}

int RunLocatorView(const std::vector<std::string>& args) {
  ViewArgs view;
  // The test is for 0 or above and not for nonzero, because help returns kExitOk and must end the
  // run as well.
  if (const int status = ParseViewArgs(args, {"--failing", "--no-edges", "--no-segments"}, &view);
      status >= 0) {
    return status;
  }
  dm::view::LocatorViewOptions options;
  options.candidates = view.candidates;
  options.failing = view.flags.count("--failing") > 0;
  // The --no- switches turn off what is on by default, so these two options hold when the switch
  // is absent.
  options.edges = view.flags.count("--no-edges") == 0;
  options.segments = view.flags.count("--no-segments") == 0;
  int scale = view.scale;
  const bool quiet = view.quiet;
  const std::vector<std::string>& files = view.files;
  Input input;
  if (const int status = PrepareView("locator", files, &input, &scale); status != kExitOk) {
    return status;
  }
  std::string error;
  const int w = input.image.width;
  const int h = input.image.height;
  const dm::view::LocatorFindings findings =
      dm::view::FindWithLocator(input.image.pixels.data(), w, h);
  Canvas canvas(input.image.pixels.data(), w, h, w, scale);
  // The true L goes on before the findings, so a candidate that matches it is drawn over the white
  // lines.
  if (input.isScene) {
    const dm::testkit::PointF top = input.corners[dm::testkit::CORNER_TOP_LEFT];
    const dm::testkit::PointF corner = input.corners[dm::testkit::CORNER_BOTTOM_LEFT];
    const dm::testkit::PointF right = input.corners[dm::testkit::CORNER_BOTTOM_RIGHT];
    // Scene corners are continuous coordinates, in which a pixel's centre lies at + 0.5, while
    // Line takes whole numbers as centres; hence the 0.5 taken off each coordinate.
    canvas.Line(top.x - 0.5, top.y - 0.5, corner.x - 0.5, corner.y - 0.5,
                dm::view::Rgb{255, 255, 255});
    canvas.Line(corner.x - 0.5, corner.y - 0.5, right.x - 0.5, right.y - 0.5,
                dm::view::Rgb{255, 255, 255});
  }
  dm::view::DrawLocatorView(findings, options, &canvas);
  // The picture is written before the text is printed, so a run that cannot write it prints no
  // candidates.
  if (!canvas.WritePng(files[1], &error)) {
    return Failure(files[1], error);
  }
  if (!quiet) {
    std::fputs(dm::view::DescribeLocatorFindings(findings, options.candidates).c_str(), stdout);
  }
  return kExitOk;
}

int RunMeshView(const std::vector<std::string>& args) {
  ViewArgs view;
  // The empty set means that this view takes only the shared options; --failing, for one, is an
  // unknown option here.
  if (const int status = ParseViewArgs(args, {}, &view); status >= 0) {
    return status;
  }
  dm::view::MeshViewOptions options;
  options.candidates = view.candidates;
  int scale = view.scale;
  const bool quiet = view.quiet;
  const std::vector<std::string>& files = view.files;
  Input input;
  if (const int status = PrepareView("mesh", files, &input, &scale); status != kExitOk) {
    return status;
  }
  std::string error;
  const int w = input.image.width;
  const int h = input.image.height;
  const dm::view::MeshFindings findings = dm::view::FindWithMesh(input.image.pixels.data(), w, h);
  // This has to come before the canvas is made, which reads findings.binarised.
  if (findings.binarizeStatus != 0) {
    return Failure(files[0], "the second stage refuses the image (under 16 pixels a side)");
  }
  // The ground is the binarised image and not the input, so the fitted borders can be judged
  // against what the stage worked on.
  Canvas canvas(findings.binarised.data(), w, h, w, scale);
  dm::view::DrawMeshView(findings, options, &canvas);
  if (!canvas.WritePng(files[1], &error)) {
    return Failure(files[1], error);
  }
  if (!quiet) {
    std::fputs(dm::view::DescribeMeshFindings(findings, options.candidates).c_str(), stdout);
  }
  return kExitOk;
}

int RunContourView(const std::vector<std::string>& args) {
  ViewArgs view;
  // Set before parsing, so that --candidates can still replace it.
  view.candidates = 8;
  if (const int status = ParseViewArgs(args, {"--light", "--all", "--image-is-symbol"}, &view);
      status >= 0) {
    return status;
  }
  dm::view::ContourViewOptions options;
  options.candidates = view.candidates;
  options.light = view.flags.count("--light") > 0;
  options.all = view.flags.count("--all") > 0;
  options.imageIsSymbol = view.flags.count("--image-is-symbol") > 0;
  int scale = view.scale;
  Input input;
  if (const int status = PrepareView("contour", view.files, &input, &scale); status != kExitOk) {
    return status;
  }
  const int w = input.image.width;
  const int h = input.image.height;
  const dm::view::ContourFindings findings =
      dm::view::FindWithContours(input.image.pixels.data(), w, h, options);
  // Only a lack of memory in the search ends the view. With another status the picture is still
  // drawn from whatever was found, and the status shows in the printed text.
  if (findings.status == dm::ERR_NO_MEMORY) {
    return Failure(view.files[0], "out of memory in the contour stage");
  }
  // The ground is the map of the chosen ink. --light changes only this picture, since
  // FindWithContours does not look at it and both kinds of ink sit in one map.
  const std::vector<std::uint8_t> picture = dm::view::ContourMapPicture(findings, options.light);
  Canvas canvas(picture.data(), w, h, w, scale);
  dm::view::DrawContourView(findings, options, &canvas);
  std::string error;
  if (!canvas.WritePng(view.files[1], &error)) {
    return Failure(view.files[1], error);
  }
  if (!view.quiet) {
    std::fputs(dm::view::DescribeContourFindings(findings, options.candidates).c_str(), stdout);
  }
  return kExitOk;
}

int RunSurfaceView(const std::vector<std::string>& args) {
  ViewArgs view;
  // Set before parsing, as in RunContourView, so that --candidates can still replace it.
  view.candidates = 1;
  if (const int status = ParseViewArgs(
          args, {"--light", "--all", "--image-is-symbol", "--plain", "--truth"}, &view);
      status >= 0) {
    return status;
  }
  dm::view::SurfaceViewOptions options;
  options.contour.candidates = view.candidates;
  options.contour.light = view.flags.count("--light") > 0;
  options.contour.all = view.flags.count("--all") > 0;
  options.contour.imageIsSymbol = view.flags.count("--image-is-symbol") > 0;
  options.plain = view.flags.count("--plain") > 0;
  options.truth = view.flags.count("--truth") > 0;
  int scale = view.scale;
  Input input;
  if (const int status = PrepareView("surface", view.files, &input, &scale); status != kExitOk) {
    return status;
  }
  // view.scale still holds what the user gave, while `scale` has been settled by PrepareView. A
  // scale asked for is therefore left alone.
  if (view.scale == 0) {
    // Curves through every module centre need a module of several canvas pixels: up to 4
    // times, while the picture stays within 2400 pixels a side.
    const int side = std::max(input.image.width, input.image.height);
    // A side of 500 goes from AutoScale's 1 up to 4, a side of 1000 to 2, and a side of 3000 gives
    // 0 here, so the outer max keeps 1. The inner max prevents a division by zero. The size test
    // in PrepareView need not be repeated: a raised scale gives at most 2400 x 2400 = 5,760,000
    // canvas pixels.
    scale = std::max(scale, std::min(4, 2400 / std::max(side, 1)));
  }
  const dm::view::SurfaceFindings findings = dm::view::FindSurfaces(input, options);
  if (findings.contour.status == dm::ERR_NO_MEMORY) {
    return Failure(view.files[0], "out of memory in the contour stage");
  }
  const int w = input.image.width;
  Canvas canvas(input.image.pixels.data(), w, input.image.height, w, scale);
  dm::view::DrawSurfaceView(findings, options, &canvas);
  std::string error;
  if (!canvas.WritePng(view.files[1], &error)) {
    return Failure(view.files[1], error);
  }
  if (!view.quiet) {
    std::fputs(dm::view::DescribeSurfaceFindings(findings).c_str(), stdout);
  }
  return kExitOk;
}

// The rank of the scene's true L among the candidates, -1 when it is not there: the corner
// within 3.5 pixels, the first arm along the solid left side running to it, the second along
// the solid bottom side running away.
int FinderRank(const Input& input, const dm::view::LocatorFindings& f) {
  constexpr double kTolerance = 3.5;
  // True when both ends of s lie within the tolerance of the endless line through p and q, and s
  // points the same way as p to q. The dot product at the end rejects a segment that lies on the
  // line but runs backwards. How far s reaches along the line is not tested, so a short piece of a
  // side is enough. p and q must differ, or length is 0.
  auto along = [&](const dm::Segment& s, dm::testkit::PointF p, dm::testkit::PointF q) {
    const double lx = q.x - p.x;
    const double ly = q.y - p.y;
    const double length = std::hypot(lx, ly);
    auto off = [&](double x, double y) {
      // The cross product divided by the length is the distance at right angles to the line. For p
      // (10, 10), q (10, 60) and the point (12, 30) it is |0 * 20 - 50 * 2| / 50 = 2, within the
      // tolerance.
      return std::fabs(lx * (y - p.y) - ly * (x - p.x)) / length;
    };
    return off(s.x1, s.y1) <= kTolerance && off(s.x2, s.y2) <= kTolerance &&
           (s.x2 - s.x1) * lx + (s.y2 - s.y1) * ly > 0;
  };
  // The two solid sides meet at the symbol's bottom left corner, so the true L runs from top left
  // down to it and on to bottom right.
  const dm::testkit::PointF top = input.corners[dm::testkit::CORNER_TOP_LEFT];
  const dm::testkit::PointF corner = input.corners[dm::testkit::CORNER_BOTTOM_LEFT];
  const dm::testkit::PointF right = input.corners[dm::testkit::CORNER_BOTTOM_RIGHT];
  // Candidates are in ranked order and the first match is returned, so 0 means that the best
  // ranked one is the true L.
  for (std::size_t k = 0; k < f.candidates.size(); ++k) {
    const dm::SymbolCandidate& c = f.candidates[k];
    if (std::hypot(c.corner.x - corner.x, c.corner.y - corner.y) <= kTolerance &&
        along(c.firstArm, top, corner) && along(c.secondArm, corner, right)) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

// Expands "--scenes" (every category) or "--scenes=A,B" into scene names.
bool ExpandScenes(const std::string& arg, std::vector<std::string>* names, std::string* error) {
  std::vector<std::string> categories;
  if (arg == "--scenes") {
    categories = dm::testkit::SceneCategories();
  } else {
    std::string list = arg.substr(std::string("--scenes=").size());
    std::size_t start = 0;
    // The test is <= so that the piece after the last comma is taken even when it is empty. "A,B"
    // gives A and B and stops with start at 4; "A," gives A and an empty name, which goes to the
    // category lookup like the others.
    while (start <= list.size()) {
      const std::size_t comma = list.find(',', start);
      const std::size_t stop = comma == std::string::npos ? list.size() : comma;
      categories.push_back(list.substr(start, stop - start));
      start = stop + 1;
    }
  }
  for (const std::string& category : categories) {
    std::vector<dm::testkit::SceneCase> cases;
    // On failure the names of earlier categories stay in *names; RunStats leaves at once without
    // using them.
    if (!dm::testkit::SceneSetCategory(category, &cases, error)) {
      return false;
    }
    for (const dm::testkit::SceneCase& c : cases) {
      // Only the name is kept. LoadInput looks each scene up again and renders it when its turn
      // comes, so the rendered images are not all held at once.
      names->push_back(c.name);
    }
  }
  return true;
}

// Reads its own arguments, because it takes any number of inputs and no output file. All of them
// are read before the first image is loaded, so a usage error comes before the table's heading.
// Scenes and files are handled in the order given.
int RunStats(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    // "--scenesX" matches neither form and ends as an unknown option.
    if (a == "--scenes" || a.rfind("--scenes=", 0) == 0) {
      std::string error;
      if (!ExpandScenes(a, &inputs, &error)) {
        return Usage(error);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) {
    return Usage("stats wants at least one INPUT");
  }
  int status = kExitOk;
  // The heading and the row printed below must keep the same eleven columns in the same order.
  std::printf(
      "input\twidth\theight\tlist0\tlist1\tlist2\tlist3\tcandidates\tpassing\tfinder\tms\n");
  for (const std::string& name : inputs) {
    // A fresh Input for each name, so that the isScene mark and corners of one scene cannot carry
    // over to a file after it.
    Input input;
    std::string error;
    if (!LoadInput(name, &input, &error)) {
      // A bad input goes to stderr and leaves no row, but the remaining ones are still processed.
      // Nothing sets status back, so one failure makes the whole run return 1.
      status = Failure(name, error);
      continue;
    }
    const dm::view::LocatorFindings f =
        dm::view::FindWithLocator(input.image.pixels.data(), input.image.width, input.image.height);
    // "-" marks a file, which has no true corners to compare with; -1 is kept for a scene whose L
    // was not among the candidates.
    const std::string finder = input.isScene ? std::to_string(FinderRank(input, f)) : "-";
    std::printf("%s\t%d\t%d\t%zu\t%zu\t%zu\t%zu\t%zu\t%d\t%s\t%.2f\n", name.c_str(),
                input.image.width, input.image.height, f.lists[0].size(), f.lists[1].size(),
                f.lists[2].size(), f.lists[3].size(), f.candidates.size(), f.passing,
                finder.c_str(), f.milliseconds);
  }
  return status;
}

// run gets the arguments after the view's name, and what it returns becomes the exit status of the
// program.
struct View {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

// The views by subcommand. A new view is one entry here and a Run function like
// RunLocatorView: parse its options, LoadInput, draw on a Canvas of the image, WritePng; its
// text in kUsage.
const View kViews[] = {
    {"locator", RunLocatorView}, {"mesh", RunMeshView}, {"contour", RunContourView},
    {"surface", RunSurfaceView}, {"stats", RunStats},
};

}  // namespace

// Handles help and version only as the first argument, then hands the rest to the view of that
// name. A --help further on is dealt with by the view itself, while a --version there is an
// unknown option.
int main(int argc, char** argv) {
  if (argc < 2) {
    return Usage("no view given");
  }
  const std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (first == "-V" || first == "--version") {
    std::printf("dmview %s\n", DM_VERSION);
    return kExitOk;
  }
  // argc is at least 2 here, so with a view name alone both ends are equal and args is empty. The
  // view then reports what it lacks.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const View& view : kViews) {
    // Names are compared whole, so abbreviations are not accepted and the order of kViews does not
    // matter.
    if (first == view.name) {
      return view.run(args);
    }
  }
  return Usage("unknown view '" + first + "'");
}
