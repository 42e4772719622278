// Far-side measurement: module counts from profiles, the band beyond a border, the border fit
// and the whole measurement of drawn symbols.
#include "mesh/farside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/alloc.h"
#include "tests/borderfit/synthetic_symbol.h"

namespace dm {
namespace {

using namespace meshcode;

// Alternating runs starting dark (0), each run given by its length.
std::vector<uint8> Runs(const std::vector<int>& lengths, bool startDark = true) {
  std::vector<uint8> v;
  bool dark = startDark;
  for (int len : lengths) {
    v.insert(v.end(), static_cast<std::size_t>(len), dark ? 0 : 255);
    dark = !dark;
  }
  return v;
}

std::vector<int> Repeat(int count, int length) {
  return std::vector<int>(count, length);
}

struct ScannerFixture {
  std::vector<uint8> pixels;
  StripScanner scanner{};
  ScannerFixture(int width, int height, uint8 fill = 255)
      : pixels(static_cast<std::size_t>(width) * height, fill) {
    InitStripScanner(&scanner, pixels.data(), width, height, width);
  }
  ~ScannerFixture() { ReleaseStripScanner(&scanner); }
  void Set(int x, int y, uint8 v) { pixels[static_cast<std::size_t>(y) * scanner.width + x] = v; }
};

TEST(ModuleProfile, CountsAndRefusals) {
  ScannerFixture f(400, 10);
  struct Case {
    const char* name;
    std::vector<uint8> values;
    int expected;
  };
  std::vector<int> oddLow = {6};  // one long first run tips the rounding to 11
  for (int i = 0; i < 9; ++i) {
    oddLow.push_back(3);
  }
  std::vector<int> oddHigh = {6};
  for (int i = 0; i < 25; ++i) {
    oddHigh.push_back(3);
  }
  std::vector<int> ragged;
  for (int i = 0; i < 4; ++i) {
    ragged.insert(ragged.end(), {4, 4, 12});
  }
  std::vector<uint8> trailingDark = Runs(Repeat(13, 4));  // 13 runs end dark
  std::vector<uint8> leadingLight = Runs(Repeat(12, 4));
  leadingLight.insert(leadingLight.begin(), 10, 255);
  const Case cases[] = {
      {"12 runs of 4", Runs(Repeat(12, 4)), 12},
      {"10 runs of 4", Runs(Repeat(10, 4)), 10},
      {"26 runs of 3", Runs(Repeat(26, 3)), 26},
      {"28 runs of 3", Runs(Repeat(28, 3)), ERR_PROFILE_COUNT},
      {"8 runs of 4", Runs(Repeat(8, 4)), ERR_PROFILE_COUNT},
      {"7 runs", Runs(Repeat(7, 4)), ERR_PROFILE_FEW_RUNS},
      {"odd 11 rounds down", Runs(oddLow), 10},
      {"odd 27 rounds down", Runs(oddHigh), 26},
      {"trailing dark run dropped", trailingDark, 12},
      {"leading light run skipped", leadingLight, 12},
      {"irregular pairs", Runs(ragged), ERR_PROFILE_IRREGULAR},
      {"light to half way", Runs({40, 4, 4, 4, 4, 4, 4, 4, 4, 4}, false), ERR_PROFILE_LEAD},
      {"all light", std::vector<uint8>(40, 255), ERR_PROFILE_LEAD},
      {"dark from half way", Runs({4, 4, 4, 4, 20}), ERR_PROFILE_TAIL},
      {"short span",
       [] {
         std::vector<uint8> v(19, 255);
         auto mid = Runs(Repeat(10, 2));
         v.insert(v.end(), mid.begin(), mid.end());
         v.insert(v.end(), 19, 0);
         return v;
       }(),
       ERR_PROFILE_SHORT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountModulesInProfile(&f.scanner, c.values.data(), static_cast<int>(c.values.size())),
              c.expected)
        << c.name;
  }
  // A profile longer than the scratch buffers is refused, not overrun.
  std::vector<uint8> huge = Runs(Repeat(200, 4));
  EXPECT_EQ(CountModulesInProfile(&f.scanner, huge.data(), static_cast<int>(huge.size())),
            ERR_BAD_ARG);
}

// An image with a dark band above row 30 ("the symbol") and light below, sampled across.
TEST(BorderEdge, BandBeyondTheBorder) {
  struct Case {
    const char* name;
    int specks;       // dark pixels on the outer span (48 points)
    bool darkBeyond;  // rows from 33 on dark: the next region's L
    int expectedStatus;
    int expectedLast;
    double expectedY;
  };
  const Case cases[] = {
      {"exactly a third dark", 16, false, ERR_BORDER_BAND, -1, 0},
      {"one fewer dark", 15, false, OK, 1, 29},
      {"clean light band", 0, false, OK, 1, 29},
      {"more than two thirds dark", 0, true, OK, 0, 32},
  };
  for (const Case& c : cases) {
    ScannerFixture f(60, 60);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 60; ++x) {
        const bool dark = y < 30 || (c.darkBeyond && y >= 33);
        f.Set(x, y, dark ? 0 : 255);
      }
    }
    for (int k = 0; k < c.specks; ++k) {
      f.Set(5 + 3 * k, 35, 0);  // isolated specks along the outer span
    }
    LineEq line{};
    int last = -1;
    const int status =
        FitBorderEdge(&f.scanner, Segment{5, 25, 52, 25}, Segment{5, 35, 52, 35}, &line, &last);
    EXPECT_EQ(status, c.expectedStatus) << c.name;
    EXPECT_EQ(last, c.expectedLast) << c.name;
    if (status == OK) {
      // The outlying specks are dropped; the border is the last dark row (or first light one).
      EXPECT_EQ(LineYAtX(line, 10), static_cast<int>(c.expectedY)) << c.name;
      EXPECT_EQ(LineYAtX(line, 50), static_cast<int>(c.expectedY)) << c.name;
    }
  }
}

// Only the exact levels count: a near-black 1 is not dark and a near-white 254 not light.
TEST(BorderEdge, OnlyTheTwoLevelsCount) {
  ScannerFixture f(60, 60);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) {
      f.Set(x, y, 1);
    }
  }
  LineEq line{};
  int last = -1;
  // The band beyond is light, and no dark pixel exists to fit a border through.
  EXPECT_EQ(FitBorderEdge(&f.scanner, Segment{5, 25, 52, 25}, Segment{5, 35, 52, 35}, &line, &last),
            ERR_BAD_ARG);
  // A band of 1s is not dark, so it is no dark band beyond a border either.
  EXPECT_EQ(CheckQuietBand(&f.scanner, Segment{0, 20, 59, 20}, Segment{0, 40, 0, 0}, 0),
            ERR_NO_QUIET_BAND);
  EXPECT_EQ(CheckQuietBand(&f.scanner, Segment{0, 20, 59, 20}, Segment{0, 40, 0, 0}, 1), OK);
  // A leading run of 254 is not skipped as the light lead-in: it becomes a run of its own.
  ScannerFixture wide(200, 4);
  std::vector<uint8> profile(20, 254);
  const std::vector<uint8> timing = Runs(Repeat(12, 8));
  profile.insert(profile.end(), timing.begin(), timing.end());
  std::vector<uint8> lit = profile;
  std::fill(lit.begin(), lit.begin() + 20, 255);
  EXPECT_EQ(CountModulesInProfile(&wide.scanner, lit.data(), static_cast<int>(lit.size())), 12);
  EXPECT_EQ(CountModulesInProfile(&wide.scanner, profile.data(), static_cast<int>(profile.size())),
            14);
}

TEST(BorderEdge, NinePerfectPointsAreTooFew) {
  ScannerFixture f(60, 60);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) {
      f.Set(x, y, 0);
    }
  }
  LineEq line{};
  int last = -1;
  EXPECT_EQ(FitBorderEdge(&f.scanner, Segment{5, 25, 13, 25}, Segment{5, 35, 13, 35}, &line, &last),
            ERR_BORDER_BAND);
  EXPECT_EQ(FitBorderEdge(&f.scanner, Segment{5, 25, 14, 25}, Segment{5, 35, 14, 35}, &line, &last),
            OK);
  // No edge point at all: the fit's own refusal.
  ScannerFixture blank(60, 60);
  EXPECT_EQ(
      FitBorderEdge(&blank.scanner, Segment{5, 25, 50, 25}, Segment{5, 35, 50, 35}, &line, &last),
      ERR_BAD_ARG);
}

TEST(QuietBand, SpecksAndNoise) {
  // The edge runs along row 20, the arm points up: the five lines are rows 20 down to 16.
  const Segment edge{0, 20, 59, 20};
  const Segment up{0, 40, 0, 0};
  {
    ScannerFixture f(60, 40);
    f.Set(30, 20, 0);  // a one-pixel speck: +1 - 1
    EXPECT_EQ(CheckQuietBand(&f.scanner, edge, up, 1), OK);
  }
  {
    // Every line busy with short runs except the one on the border itself, which is used.
    ScannerFixture f(60, 40);
    for (int y = 16; y < 20; ++y) {
      for (int x = 0; x < 60; x += 4) {
        f.Set(x, y, 0);
        f.Set(x + 1, y, 0);
      }
    }
    EXPECT_EQ(CheckQuietBand(&f.scanner, edge, up, 1), OK);
    for (int x = 0; x < 60; x += 4) {
      f.Set(x, 20, 0);
      f.Set(x + 1, 20, 0);
    }
    EXPECT_EQ(CheckQuietBand(&f.scanner, edge, up, 1), ERR_NO_QUIET_BAND);
  }
  {
    // A dark band passes only when it is asked for.
    ScannerFixture f(60, 40, 0);
    EXPECT_EQ(CheckQuietBand(&f.scanner, edge, up, 0), OK);
    EXPECT_EQ(CheckQuietBand(&f.scanner, edge, up, 1), ERR_NO_QUIET_BAND);
  }
}

TEST(TimingCount, NeverUsesTheBorderLineItself) {
  // The edge along row 10, the inward arm pointing down (rows 11 to 14 are counted).
  const Segment edge{0, 10, 95, 10};
  const Segment down{0, 0, 0, 50};
  const std::vector<uint8> timing = Runs(Repeat(12, 8));
  ScannerFixture onBorder(96, 30);
  for (int x = 0; x < 96; ++x) {
    onBorder.Set(x, 10, timing[x]);
  }
  EXPECT_LT(CountTimingModules(&onBorder.scanner, edge, down), 0);
  ScannerFixture inside(96, 30);
  for (int x = 0; x < 96; ++x) {
    inside.Set(x, 14, timing[x]);  // only the line four steps in
  }
  EXPECT_EQ(CountTimingModules(&inside.scanner, edge, down), 12);
}

// A drawn symbol and traces placed a half module either side of its true far borders.
struct Measured {
  int status;
  SideTrace row;
  SideTrace column;
};

Measured MeasureDrawn(int rows, int columns, int module) {
  const testkit::Modules m = testfix::PatternMatrix(rows, columns);
  const testfix::DrawnSymbol d = testfix::DrawSymbol(m, module, 0.0, 4);
  const int left = 4 * module, top = 4 * module;
  const int right = left + columns * module;  // first column beyond the symbol
  const int half = module / 2;
  Measured out{};
  out.row.innerLine = Segment{0, top + half, 10, top + half};
  out.row.outerLine = Segment{0, top - half, 10, top - half};
  out.column.innerLine = Segment{right - half, 0, right - half, 10};
  out.column.outerLine = Segment{right + half, 0, right + half, 10};
  out.row.moduleCount = out.column.moduleCount = -7;
  StripScanner scanner{};
  InitStripScanner(&scanner, d.pixels.data(), d.width, d.height, d.width);
  const CandidateBlock block{d.ArmA(), d.ArmB(), d.Corner(), 0};
  out.status = MeasureFarSides(&scanner, block, &out.row, &out.column);
  ReleaseStripScanner(&scanner);
  return out;
}

TEST(FarSides, MeasuresDrawnSymbols) {
  struct Case {
    int rows, columns, module;
  };
  const Case cases[] = {{12, 12, 8}, {10, 10, 6}, {26, 26, 5}, {16, 24, 6}, {18, 12, 7}};
  for (const Case& c : cases) {
    const Measured r = MeasureDrawn(c.rows, c.columns, c.module);
    ASSERT_EQ(r.status, OK) << c.rows << "x" << c.columns;
    const int left = 4 * c.module, top = 4 * c.module;
    const int lastColumn = left + c.columns * c.module - 1;
    const int belowSymbol = top + c.rows * c.module;
    EXPECT_EQ(r.row.moduleCount, c.columns);
    EXPECT_EQ(r.column.moduleCount, c.rows);
    EXPECT_EQ(r.row.lastRegion, 1);
    EXPECT_EQ(r.column.lastRegion, 1);
    const Segment rowEdge{left, top, lastColumn, top};
    const Segment columnEdge{lastColumn, belowSymbol, lastColumn, top};
    EXPECT_EQ(r.row.edge.x1, rowEdge.x1);
    EXPECT_EQ(r.row.edge.y1, rowEdge.y1);
    EXPECT_EQ(r.row.edge.x2, rowEdge.x2);
    EXPECT_EQ(r.row.edge.y2, rowEdge.y2);
    EXPECT_EQ(r.column.edge.x1, columnEdge.x1);
    EXPECT_EQ(r.column.edge.y1, columnEdge.y1);
    EXPECT_EQ(r.column.edge.x2, columnEdge.x2);
    EXPECT_EQ(r.column.edge.y2, columnEdge.y2);
  }
}

TEST(FarSides, FailuresWriteNothing) {
  const testkit::Modules m = testfix::PatternMatrix(12, 12);
  const testfix::DrawnSymbol d = testfix::DrawSymbol(m, 8, 0.0, 4);
  const CandidateBlock block{d.ArmA(), d.ArmB(), d.Corner(), 0};
  SideTrace row{};
  SideTrace column{};
  row.innerLine = Segment{0, 36, 10, 36};
  row.outerLine = Segment{0, 28, 10, 28};
  column.innerLine = Segment{124, 0, 124, 10};
  column.outerLine = Segment{132, 0, 132, 10};
  row.moduleCount = column.moduleCount = -7;

  StripScanner scanner{};
  InitStripScanner(&scanner, d.pixels.data(), d.width, d.height, d.width);
  // A row inner line parallel to arm A never crosses it: no point is taken from it.
  SideTrace parallel = row;
  parallel.innerLine = Segment{50, 0, 50, 10};
  EXPECT_EQ(MeasureFarSides(&scanner, block, &parallel, &column), ERR_NOT_FOUND);
  EXPECT_EQ(parallel.moduleCount, -7);
  EXPECT_EQ(column.moduleCount, -7);
  // Column outer line parallel to arm B.
  SideTrace flat = column;
  flat.outerLine = Segment{0, 50, 10, 50};
  EXPECT_EQ(MeasureFarSides(&scanner, block, &row, &flat), ERR_NOT_FOUND);
  // Traces both inside the data: some stage of the measurement refuses them.
  SideTrace deepRow = row;
  deepRow.innerLine = Segment{0, 70, 10, 70};
  deepRow.outerLine = Segment{0, 62, 10, 62};
  EXPECT_LT(MeasureFarSides(&scanner, block, &deepRow, &column), 0);
  EXPECT_EQ(deepRow.moduleCount, -7);
  ReleaseStripScanner(&scanner);

  StripScanner empty{};
  InitStripScanner(&empty, nullptr, d.width, d.height, d.width);
  EXPECT_EQ(MeasureFarSides(&empty, block, &row, &column), ERR_BAD_ARG);
  ReleaseStripScanner(&empty);
}

TEST(FarSides, MissingScratchBufferIsReported) {
  const testkit::Modules m = testfix::PatternMatrix(12, 12);
  const testfix::DrawnSymbol d = testfix::DrawSymbol(m, 8, 0.0, 4);
  const CandidateBlock block{d.ArmA(), d.ArmB(), d.Corner(), 0};
  for (int k = 1; k <= 7; ++k) {
    const long long before = DmAllocStats().live;
    DmAllocFailAt(k);
    StripScanner scanner{};
    InitStripScanner(&scanner, d.pixels.data(), d.width, d.height, d.width);
    DmAllocFailAt(0);
    SideTrace row{}, column{};
    row.innerLine = Segment{0, 36, 10, 36};
    row.outerLine = Segment{0, 28, 10, 28};
    column.innerLine = Segment{124, 0, 124, 10};
    column.outerLine = Segment{132, 0, 132, 10};
    EXPECT_EQ(MeasureFarSides(&scanner, block, &row, &column), ERR_NO_MEMORY) << k;
    ReleaseStripScanner(&scanner);
    EXPECT_EQ(DmAllocStats().live, before) << k;
  }
}

}  // namespace
}  // namespace dm
