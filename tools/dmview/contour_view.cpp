/*
 * Runs the contour stage on a grey image in two ways: first its separate steps, to keep the map
 * and the ranked quadrilaterals, then DecodeByContours as a whole, to get the symbols it reads.
 * FindWithContours gathers both into a ContourFindings, which the other functions only read.
 * ContourMapPicture turns the map into a grey ground for a canvas, DrawContourView paints
 * quadrilaterals and symbols, and DescribeContourFindings lists the same candidates as text under
 * the same ranks.
 */
#include "tools/dmview/contour_view.h"

#include <cstdio>
#include <cstring>

#include "contour/contour_steps.h"

namespace dm::view {

namespace {

// Indexed by rank. The order must match kColours in DescribeContourFindings, which names these
// colours in the text.
constexpr Rgb kRanked[6] = {{240, 40, 40}, {255, 140, 0}, {250, 230, 0},
                            {40, 210, 60}, {0, 210, 230}, {230, 60, 230}};
constexpr Rgb kLater{150, 150, 150};
constexpr Rgb kSymbol{255, 255, 255};
constexpr Rgb kFinder{0, 120, 255};

// Canvas lines join pixel centres; a quadrilateral's corners are pixel edges.
void Side(Canvas* canvas, double x1, double y1, double x2, double y2, Rgb colour, int thickness,
          bool dashed) {
  if (!dashed) {
    // Canvas adds half a pixel to reach a pixel's centre. Taking 0.5 off first cancels that, so
    // edge coordinate 0 lands on canvas coordinate 0 and not in the middle of the first cell.
    canvas->Line(x1 - 0.5, y1 - 0.5, x2 - 0.5, y2 - 0.5, colour, thickness);
    return;
  }
  // Only the even pieces are drawn, which gives eight dashes and eight gaps however long the side
  // is.
  constexpr int kPieces = 16;
  for (int k = 0; k < kPieces; k += 2) {
    const double a = static_cast<double>(k) / kPieces;
    const double b = static_cast<double>(k + 1) / kPieces;
    canvas->Line(x1 + (x2 - x1) * a - 0.5, y1 + (y2 - y1) * a - 0.5, x1 + (x2 - x1) * b - 0.5,
                 y1 + (y2 - y1) * b - 0.5, colour, thickness);
  }
}

// Keeps decoded text on one line: a newline comes out as \x0a. The backslash is escaped too, so a
// literal \x0a in the text cannot be taken for an escape.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // A plain char may be negative from 0x80 on, and %02x would then print more than two digits.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out;
}

}  // namespace

ContourFindings FindWithContours(const std::uint8_t* pixels, int width, int height,
                                 const ContourViewOptions& options) {
  ContourFindings f;
  // The stage's view holds mutable pixels; it reads them only, from a copy all the same.
  std::vector<std::uint8_t> copy(
      pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const GrayView grey{copy.data(), width, height, width};
  f.map.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  f.status = BinarizeForContours(grey, f.map.data(), &f.anyContrast);
  const int wanted = options.all ? 1024 : 1;
  f.cap = ContourCandidateCapFor(width, height, wanted);
  std::vector<ContourQuad> found(static_cast<std::size_t>(f.cap));
  ContourQuad outline[4];
  int count = 0;
  int outlineCount = 0;
  // When binarisation fails the search is skipped and quads stays empty, but the map and the
  // status are still returned.
  if (f.status == OK) {
    f.status = FindContourQuadsAndOutline(grey, f.cap, options.imageIsSymbol, found.data(), &count,
                                          outline, &outlineCount);
  }
  if (f.status == OK) {
    // found was sized for the cap, so the unused tail has to go before the copy below.
    found.resize(static_cast<std::size_t>(count));
    if (options.imageIsSymbol) {
      f.quads.assign(outline, outline + outlineCount);
      f.outline.assign(static_cast<std::size_t>(outlineCount), true);
    }
    // quads and outline must grow by the same amount at each step, because drawing and text index
    // both by rank.
    f.quads.insert(f.quads.end(), found.begin(), found.end());
    f.outline.insert(f.outline.end(), found.size(), false);
    if (!options.imageIsSymbol) {
      f.quads.insert(f.quads.end(), outline, outline + outlineCount);
      f.outline.insert(f.outline.end(), static_cast<std::size_t>(outlineCount), true);
    }
  }
  ContourOptions stage;
  stage.maxSymbols = wanted;
  stage.imageIsSymbol = options.imageIsSymbol;
  std::vector<ContourSymbol> symbols(static_cast<std::size_t>(wanted));
  int read = 0;
  // This runs whatever the steps above returned, and its result is kept apart in readStatus.
  f.readStatus = DecodeByContours(grey, stage, symbols.data(), &read);
  for (int i = 0; i < read; ++i) {
    const ContourSymbol& s = symbols[static_cast<std::size_t>(i)];
    ContourViewSymbol v;
    v.rows = s.rows;
    v.columns = s.columns;
    v.mirrored = s.mirrored;
    v.inverted = s.inverted;
    std::memcpy(v.cornerX, s.cornerX, sizeof v.cornerX);
    std::memcpy(v.cornerY, s.cornerY, sizeof v.cornerY);
    // Copying by length keeps zero bytes inside the text. It has to happen before
    // ReleaseContourSymbols below.
    v.text.assign(s.text, s.length);
    f.symbols.push_back(v);
  }
  ReleaseContourSymbols(symbols.data(), read);
  return f;
}

std::vector<std::uint8_t> ContourMapPicture(const ContourFindings& findings, bool light) {
  const uint8 kind = light ? CONTOUR_LIGHT : CONTOUR_DARK;
  std::vector<std::uint8_t> picture(findings.map.size());
  for (std::size_t i = 0; i < picture.size(); ++i) {
    // The kind is tested as a bit and not for equality, so other bits set in the same map byte do
    // not matter.
    picture[i] = (findings.map[i] & kind) != 0 ? 0 : 255;
  }
  return picture;
}

void DrawContourView(const ContourFindings& findings, const ContourViewOptions& options,
                     Canvas* canvas) {
  const int total = static_cast<int>(findings.quads.size());
  // With 12 quadrilaterals, -1 and 50 both give 12, and 0 draws none.
  const int drawn =
      options.candidates < 0 || options.candidates > total ? total : options.candidates;
  // The worst first, so that the best lie on top.
  for (int i = drawn - 1; i >= 0; --i) {
    const ContourQuad& q = findings.quads[static_cast<std::size_t>(i)];
    const Rgb colour = i < 6 ? kRanked[i] : kLater;
    for (int k = 0; k < 4; ++k) {
      // The remainder closes the shape: side 3 runs from corner 3 back to corner 0.
      Side(canvas, q.quad.x[k], q.quad.y[k], q.quad.x[(k + 1) % 4], q.quad.y[(k + 1) % 4], colour,
           i < 6 ? 2 : 1, findings.outline[static_cast<std::size_t>(i)]);
    }
  }
  for (const ContourViewSymbol& s : findings.symbols) {
    for (int k = 0; k < 4; ++k) {
      Side(canvas, s.cornerX[k], s.cornerY[k], s.cornerX[(k + 1) % 4], s.cornerY[(k + 1) % 4],
           kSymbol, 2, false);
    }
    canvas->Dot(s.cornerX[0] - 0.5, s.cornerY[0] - 0.5, 3, kFinder);
    canvas->Cross(s.cornerX[1] - 0.5, s.cornerY[1] - 0.5, 5, kFinder);
  }
}

std::string DescribeContourFindings(const ContourFindings& findings, int candidates) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line,
                "binarisation %s, status %d, cap %d, %zu candidates, %zu symbols read (status "
                "%d)\n",
                findings.anyContrast ? "with edges" : "without an edge", findings.status,
                findings.cap, findings.quads.size(), findings.symbols.size(), findings.readStatus);
  out += line;
  const int total = static_cast<int>(findings.quads.size());
  const int drawn = candidates < 0 || candidates > total ? total : candidates;
  static const char* const kColours[6] = {"red", "orange", "yellow", "green", "cyan", "magenta"};
  // Best first, the reverse of the drawing order, so the printed number is the rank.
  for (int i = 0; i < drawn; ++i) {
    const ContourQuad& q = findings.quads[static_cast<std::size_t>(i)];
    std::snprintf(line, sizeof line,
                  "%3d %-7s %s %s scale %d score %.2f: (%.1f, %.1f) (%.1f, %.1f) (%.1f, %.1f) "
                  "(%.1f, %.1f)\n",
                  i, i < 6 ? kColours[i] : "grey", q.lightOnDark ? "light" : "dark ",
                  findings.outline[static_cast<std::size_t>(i)] ? "outline  " : "component",
                  q.scale, q.score, q.quad.x[0], q.quad.y[0], q.quad.x[1], q.quad.y[1], q.quad.x[2],
                  q.quad.y[2], q.quad.x[3], q.quad.y[3]);
    out += line;
  }
  for (const ContourViewSymbol& s : findings.symbols) {
    std::snprintf(line, sizeof line,
                  "read %d x %d%s%s: finder (%.1f, %.1f), then (%.1f, %.1f) (%.1f, %.1f) (%.1f, "
                  "%.1f): ",
                  s.rows, s.columns, s.inverted ? " inverted" : "", s.mirrored ? " mirrored" : "",
                  s.cornerX[0], s.cornerY[0], s.cornerX[1], s.cornerY[1], s.cornerX[2],
                  s.cornerY[2], s.cornerX[3], s.cornerY[3]);
    out += line;
    // Appended directly and not through `line`, since a long text would be cut at that buffer's
    // size.
    out += Printable(s.text);
    out += '\n';
  }
  return out;
}

}  // namespace dm::view
