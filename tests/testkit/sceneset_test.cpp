#include "testkit/sceneset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"

namespace dm::testkit {
namespace {

// Samples a scene (its first symbol) at its module centres, hard-thresholded halfway between
// its levels; on inverted paper the light side is the ink.
Modules SampleAtCentres(const Scene& s, const SceneCase& sc) {
  Modules m;
  m.rows = sc.rows;
  m.columns = sc.columns;
  m.cells.resize(static_cast<std::size_t>(m.rows) * m.columns);
  const double mid = (sc.params.dark + sc.params.light) / 2;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.columns; ++c) {
      const PointF q = s.geometry.ModuleCentre(r, c);
      const bool below = s.image.at(static_cast<int>(q.x), static_cast<int>(q.y)) < mid;
      m.cells[static_cast<std::size_t>(r) * m.columns + c] = below != sc.params.invert;
    }
  }
  return m;
}

// The module matrix of a case's (first) symbol, as the scene set draws it.
bool SymbolOfCase(const SceneCase& sc, Modules* m) {
  if (!sc.symbols.empty()) {
    const SceneSymbol& front = sc.symbols.front();
    return EncodeText(front.text, front.scheme, m, front.rows, front.columns);
  }
  if (!sc.codewords.empty()) {
    return EncodeSymbol(sc.codewords, sc.rows, sc.columns, m);
  }
  return EncodeText(sc.text, sc.scheme, m, sc.rows, sc.columns);
}

// The categories made for the third stage, after the original eleven.
const std::vector<std::string> kNewCategories = {
    "rectangles",  "dmre",   "inverted", "mirrored", "noquietzone",
    "tinymodules", "dotted", "gs1",      "multi",    "rack"};

// The categories of curved and steeply tilted symbols, last in the set.
const std::vector<std::string> kCurvedCategories = {"steepperspective", "waving", "barrel"};

TEST(SceneSetTest, CategoriesCoverEverySizeAndScheme) {
  std::vector<std::string> expected = {"clean",        "rotated",      "perspective", "bent",
                                       "blurred",      "noisy",        "lowcontrast", "unevenlight",
                                       "smallmodules", "largesymbols", "cluttered"};
  const std::vector<std::string> original = expected;
  expected.insert(expected.end(), kNewCategories.begin(), kNewCategories.end());
  expected.insert(expected.end(), kCurvedCategories.begin(), kCurvedCategories.end());
  ASSERT_EQ(SceneCategories(), expected);
  std::set<std::string> names;
  std::set<std::pair<int, int>> sizeSchemePairs;
  int padded = 0;
  for (const std::string& category : original) {
    std::vector<SceneCase> cases;
    std::string error;
    ASSERT_TRUE(SceneSetCategory(category, &cases, &error)) << error;
    ASSERT_EQ(static_cast<int>(cases.size()), SceneCategorySize(category));
    EXPECT_GE(cases.size(), 18u) << category;
    EXPECT_LE(cases.size(), category == "bent" ? 96u : 48u) << category;
    std::set<int> sizes;
    std::set<Scheme> schemes;
    for (const SceneCase& sc : cases) {
      EXPECT_TRUE(names.insert(sc.name).second) << sc.name;
      EXPECT_EQ(sc.rows, sc.columns) << sc.name;
      EXPECT_FALSE(sc.expected.empty()) << sc.name;
      // The text alone, whether the symbol is filled to its last codeword or padded.
      const std::string bytes(sc.expected.begin(), sc.expected.end());
      EXPECT_EQ(bytes, sc.text) << sc.name;
      std::vector<std::uint8_t> stream;
      ASSERT_TRUE(testkit::EncodeInScheme(sc.text, sc.scheme, &stream)) << sc.name;
      padded += static_cast<int>(stream.size()) < testkit::SymbolDataCodewords(sc.rows, sc.columns);
      sizes.insert(sc.rows);
      schemes.insert(sc.scheme);
      sizeSchemePairs.insert({sc.rows, static_cast<int>(sc.scheme)});
    }
    EXPECT_EQ(schemes.size(), 6u) << category;
    EXPECT_EQ(sizes.size(), category == "largesymbols" ? 9u : 24u) << category;
  }
  // Across the set, nearly every size meets every scheme (the smallest sizes cannot hold some
  // schemes' latches and move up a size).
  EXPECT_GE(sizeSchemePairs.size(), 130u);
  // Both endings occur: symbols filled to the last codeword and padded ones.
  EXPECT_GT(padded, 20);
  EXPECT_GT(static_cast<int>(names.size()) - padded, 10);
}

// The categories for the third stage: their sizes, schemes and kinds of symbol.
TEST(SceneSetTest, NewCategoriesCoverTheirSizesAndSchemes) {
  struct Expect {
    const char* category;
    std::size_t sizes;    // distinct sizes of the (first) symbols, at least
    std::size_t schemes;  // distinct schemes, at least
  };
  const Expect table[] = {
      {"rectangles", 6, 6},   {"dmre", 18, 6},        {"inverted", 24, 6}, {"mirrored", 24, 6},
      {"noquietzone", 24, 6}, {"tinymodules", 24, 6}, {"dotted", 24, 6},   {"gs1", 20, 4},
      {"multi", 10, 5},       {"rack", 1, 1},
  };
  std::set<std::string> names;
  int separated = 0;
  for (const Expect& e : table) {
    std::vector<SceneCase> cases;
    std::string error;
    ASSERT_TRUE(SceneSetCategory(e.category, &cases, &error)) << error;
    EXPECT_GE(cases.size(), 24u) << e.category;
    EXPECT_LE(cases.size(), 48u) << e.category;
    std::set<std::pair<int, int>> sizes;
    std::set<Scheme> schemes;
    for (const SceneCase& sc : cases) {
      EXPECT_TRUE(names.insert(sc.name).second) << sc.name;
      EXPECT_FALSE(sc.expected.empty()) << sc.name;
      sizes.insert({sc.rows, sc.columns});
      schemes.insert(sc.scheme);
      const std::string category = e.category;
      if (category == "rectangles" || category == "dmre") {
        const auto extended = ExtendedRectangleSizes();
        const bool isExtended = std::find(extended.begin(), extended.end(),
                                          std::make_pair(sc.rows, sc.columns)) != extended.end();
        EXPECT_EQ(isExtended, category == "dmre") << sc.name;
        EXPECT_LT(sc.rows, sc.columns) << sc.name;
      }
      if (category == "gs1") {
        // FNC1 first writes nothing; each separating FNC1 writes GS.
        ASSERT_FALSE(sc.codewords.empty()) << sc.name;
        EXPECT_EQ(sc.codewords.front(), 232) << sc.name;
        EXPECT_NE(sc.expected.front(), 0x1D) << sc.name;
        int fnc1 = 0;
        for (std::size_t k = 1; k < sc.codewords.size(); ++k) {
          fnc1 += sc.codewords[k] == 232;
        }
        int gs = 0;
        for (std::uint8_t b : sc.expected) {
          gs += b == 0x1D;
        }
        EXPECT_LE(gs, fnc1) << sc.name;  // 232 may also stand inside a C40 or X12 pair
        separated += gs > 0;
      }
      if (category == "multi" || category == "rack") {
        ASSERT_GE(sc.symbols.size(), category == "rack" ? 96u : 2u) << sc.name;
        EXPECT_EQ(AcceptedReadings(sc).size(), sc.symbols.size()) << sc.name;
        EXPECT_EQ(sc.symbols.front().expected, sc.expected) << sc.name;
      } else {
        EXPECT_TRUE(sc.symbols.empty()) << sc.name;
        EXPECT_EQ(AcceptedReadings(sc).size(), 1u) << sc.name;
      }
    }
    EXPECT_GE(sizes.size(), e.sizes) << e.category;
    EXPECT_GE(schemes.size(), e.schemes) << e.category;
  }
  EXPECT_GE(separated, 12);
}

// Every new category through encoder, renderer and the symbol decoder: with the degradations
// off, the first symbol sampled at its module centres gives back the expected bytes, and every
// symbol's corners lie in the image.
TEST(SceneSetTest, NewCategoriesDecodeWhenSampledAtModuleCentres) {
  for (const std::string& category : kNewCategories) {
    const int count = category == "rack" ? 1 : 8;
    for (int index = 0; index < count; ++index) {
      SceneCase sc;
      std::string error;
      ASSERT_TRUE(MakeSceneCase(category, index, 0, &sc, &error)) << error;
      sc.params.blurSigma = 0;
      sc.params.noiseSigma = 0;
      sc.params.illumination = 0;
      sc.params.vignette = 0;
      Scene s;
      ASSERT_TRUE(RenderSceneCase(sc, &s, &error)) << error;
      std::vector<std::array<PointF, 4>> all = {s.corners};
      all.insert(all.end(), s.moreCorners.begin(), s.moreCorners.end());
      EXPECT_EQ(all.size(), std::max<std::size_t>(1, sc.symbols.size())) << sc.name;
      for (const auto& corners : all) {
        for (const PointF& c : corners) {
          EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.x <= s.image.width && c.y <= s.image.height)
              << sc.name << " " << c.x << "," << c.y;
        }
      }
      if (sc.params.moduleSize < 2.5 && sc.symbols.empty()) {
        continue;  // tiny modules: a centre pixel also holds its neighbours
      }
      Modules drawn;
      ASSERT_TRUE(SymbolOfCase(sc, &drawn)) << sc.name;
      const Modules m = SampleAtCentres(s, sc);
      EXPECT_EQ(m.cells, drawn.cells) << sc.name;
      ModuleMatrix matrix{MODULE_MATRIX_MAGIC, 2, 33, m.rows, m.columns, m.cells.data()};
      char* text = nullptr;
      std::uint32_t length = 0;
      ASSERT_EQ(DecodeSymbol(&matrix, &text, &length), 0) << sc.name;
      EXPECT_EQ(std::vector<std::uint8_t>(text, text + length), sc.expected) << sc.name;
      DmFree(text);
    }
  }
}

TEST(SceneSetTest, ANameReproducesItsScene) {
  std::vector<SceneCase> cases;
  ASSERT_TRUE(SceneSetCategory("cluttered", &cases, nullptr));
  const SceneCase& original = cases[5];
  SceneCase again;
  std::string error;
  ASSERT_TRUE(SceneCaseByName(original.name, &again, &error)) << error;
  EXPECT_EQ(again.text, original.text);
  EXPECT_EQ(again.rows, original.rows);
  EXPECT_EQ(again.scheme, original.scheme);
  Scene a, b;
  ASSERT_TRUE(RenderSceneCase(original, &a, &error)) << error;
  ASSERT_TRUE(RenderSceneCase(again, &b, &error)) << error;
  EXPECT_EQ(a.image.pixels, b.image.pixels);

  // The short name takes the set's own seed; another seed keeps the size and scheme.
  SceneCase shortName, variant;
  ASSERT_TRUE(SceneCaseByName("cluttered-05", &shortName, &error)) << error;
  EXPECT_EQ(shortName.name, original.name);
  ASSERT_TRUE(SceneCaseByName("cluttered-05-1234abcd", &variant, &error)) << error;
  EXPECT_EQ(variant.name, "cluttered-05-1234abcd");
  EXPECT_EQ(variant.scheme, original.scheme);
  EXPECT_NE(variant.text, original.text);

  for (const char* bad : {"", "clean", "nosuch-01", "clean-48", "clean-x1", "clean-01-xyz",
                          "clean-01-0", "clean--1", "-01-1234", "clean-01-1234-5"}) {
    SceneCase sc;
    std::string why;
    EXPECT_FALSE(SceneCaseByName(bad, &sc, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// Every scheme through encoder, renderer and the project's symbol decoder: the bytes of a clean
// scene sampled at its module centres come back exactly.
TEST(SceneSetTest, CleanScenesDecodeWhenSampledAtModuleCentres) {
  std::vector<SceneCase> cases;
  ASSERT_TRUE(SceneSetCategory("clean", &cases, nullptr));
  std::set<Scheme> seen;
  for (const SceneCase& sc : cases) {
    if (sc.rows > 52 || !seen.insert(sc.scheme).second) {
      continue;
    }
    Scene s;
    std::string error;
    ASSERT_TRUE(RenderSceneCase(sc, &s, &error)) << error;
    const Modules m = SampleAtCentres(s, sc);
    ModuleMatrix matrix{MODULE_MATRIX_MAGIC, 1, 33, m.rows, m.columns, m.cells.data()};
    char* text = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(DecodeSymbol(&matrix, &text, &length), 0) << sc.name;
    EXPECT_EQ(std::vector<std::uint8_t>(text, text + length), sc.expected) << sc.name;
    DmFree(text);
  }
  EXPECT_EQ(seen.size(), 6u);
}

// The degraded categories still keep every module centre on the right side of the threshold
// when nothing but geometry is applied; this catches a category whose placement is off the
// image or whose corners are not the symbol's.
TEST(SceneSetTest, GeometryOfEachCategoryMatchesItsImage) {
  for (const std::string& category : SceneCategories()) {
    SceneCase sc;
    std::string error;
    ASSERT_TRUE(MakeSceneCase(category, 3, 0, &sc, &error)) << error;
    sc.params.blurSigma = 0;
    sc.params.noiseSigma = 0;
    sc.params.illumination = 0;
    sc.params.vignette = 0;
    Scene s;
    ASSERT_TRUE(RenderSceneCase(sc, &s, &error)) << error;
    for (const PointF& c : s.corners) {
      EXPECT_GE(c.x, 0) << sc.name;
      EXPECT_GE(c.y, 0) << sc.name;
      EXPECT_LE(c.x, s.image.width) << sc.name;
      EXPECT_LE(c.y, s.image.height) << sc.name;
    }
    Modules expected;
    ASSERT_TRUE(SymbolOfCase(sc, &expected)) << sc.name;
    const Modules seenModules = SampleAtCentres(s, sc);
    if (sc.params.moduleSize >= 2.5) {
      EXPECT_EQ(seenModules.cells, expected.cells) << sc.name;
    }
  }
}

// The curved and steep scenes are what their categories promise, one property per lap or
// category measured from the scene itself, and with nothing but geometry applied every module
// centre of every one of them falls on its module: the ground truth the third stage and a
// curved-surface sampler will be judged by holds for each scene, not only for a sample.
TEST(SceneSetTest, CurvedAndSteepScenesKeepTheirPromiseAndTheirGroundTruth) {
  struct Group {
    const char* category;
    int first, count;  // indices
    std::function<void(const SceneCase&, const Scene&)> check;
  };
  // The module pitch along both symbol axes over the whole grid, smallest and largest.
  const auto pitches = [](const Scene& s, const SceneCase& sc) {
    double lo = 1e300, hi = 0;
    for (int r = 0; r + 1 < sc.rows; ++r) {
      for (int c = 0; c + 1 < sc.columns; ++c) {
        const PointF o = s.geometry.ModuleCentre(r, c), a = s.geometry.ModuleCentre(r, c + 1),
                     b = s.geometry.ModuleCentre(r + 1, c);
        for (const double d :
             {std::hypot(a.x - o.x, a.y - o.y), std::hypot(b.x - o.x, b.y - o.y)}) {
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
      }
    }
    return std::make_pair(lo, hi);
  };
  const auto bentLap = [](double axisLo, double axisHi, double arcLo, double arcHi) {
    return [=](const SceneCase& sc, const Scene&) {
      const double axis = std::fmod(sc.params.bendAxisDegrees + 360.0, 180.0);
      EXPECT_GE(axis, axisLo) << sc.name;
      EXPECT_LE(axis, axisHi) << sc.name;
      EXPECT_GE(sc.params.bendDegrees, arcLo) << sc.name;
      EXPECT_LE(sc.params.bendDegrees, arcHi) << sc.name;
    };
  };
  double steepFar = 1e300, steepRatio = 1e300, steepFillLo = 1e300, steepFillHi = 0;
  double barrelOff = 1e300, barrelBow = 1e300;
  const Group groups[] = {
      {"bent", 0, 24, bentLap(0, 0, 20, 60)},  // the original lap, as it was
      {"bent", 24, 24, bentLap(0, 0, 30, 90)},
      {"bent", 48, 24, bentLap(90, 90, 30, 90)},
      {"bent", 72, 24,
       [&](const SceneCase& sc, const Scene& s) {
         const double axis = std::fmod(sc.params.bendAxisDegrees + 360.0, 90.0);
         EXPECT_NEAR(axis, 45, 8) << sc.name;
         bentLap(0, 180, 30, 90)(sc, s);
       }},
      {"steepperspective", 0, 24,
       [&](const SceneCase& sc, const Scene& s) {
         const auto [lo, hi] = pitches(s, sc);
         steepFar = std::min(steepFar, lo);
         steepRatio = std::min(steepRatio, hi / lo);
         double area = 0;
         for (int k = 0; k < 4; ++k) {
           const PointF a = s.corners[k], b = s.corners[(k + 1) % 4];
           area += a.x * b.y - b.x * a.y;
         }
         const double fill = std::fabs(area) / 2 / (double(s.image.width) * s.image.height);
         steepFillLo = std::min(steepFillLo, fill);
         steepFillHi = std::max(steepFillHi, fill);
       }},
      {"waving", 0, 24,
       [&](const SceneCase& sc, const Scene&) {
         EXPECT_GE(sc.params.waveAmplitude, 0.2) << sc.name;
         EXPECT_LE(sc.params.waveAmplitude, 0.5) << sc.name;
         EXPECT_GE(sc.params.waveLength, 8) << sc.name;
       }},
      {"barrel", 0, 24,
       [&](const SceneCase& sc, const Scene& s) {
         EXPECT_LT(sc.params.lensK1, 0) << sc.name;
         const PointF centre = s.geometry.ToImage(sc.columns / 2.0, sc.rows / 2.0);
         const double half = std::hypot(s.image.width, s.image.height) / 2;
         barrelOff = std::min(
             barrelOff,
             std::hypot(centre.x - s.image.width / 2.0, centre.y - s.image.height / 2.0) / half);
         // The most any side bows from the chord between its corners, over the side's length.
         double bow = 0;
         for (int k = 0; k < 4; ++k) {
           const PointF a = s.corners[k], b = s.corners[(k + 1) % 4];
           const double u[4] = {sc.columns / 2.0, double(sc.columns), sc.columns / 2.0, 0};
           const double v[4] = {0, sc.rows / 2.0, double(sc.rows), sc.rows / 2.0};
           const PointF mid = s.geometry.ToImage(u[k], v[k]);
           const double len = std::hypot(b.x - a.x, b.y - a.y);
           bow =
               std::max(bow, std::fabs((b.x - a.x) * (mid.y - a.y) - (b.y - a.y) * (mid.x - a.x)) /
                                 (len * len));
         }
         barrelBow = std::min(barrelBow, bow);
       }},
  };
  for (const Group& group : groups) {
    std::set<int> sizes;
    for (int index = group.first; index < group.first + group.count; ++index) {
      SceneCase sc;
      std::string error;
      ASSERT_TRUE(MakeSceneCase(group.category, index, 0, &sc, &error)) << error;
      sc.params.blurSigma = 0;
      sc.params.noiseSigma = 0;
      sc.params.illumination = 0;
      sc.params.vignette = 0;
      sc.params.supersample = 2;  // enough for module centres, and four times cheaper
      Scene s;
      ASSERT_TRUE(RenderSceneCase(sc, &s, &error)) << error;
      sizes.insert(sc.rows);
      group.check(sc, s);
      // The whole symbol lies in the image, and its module centres give back its matrix.
      for (double t = 0; t <= 1; t += 1.0 / 64) {
        for (const PointF q :
             {s.geometry.ToImage(t * sc.columns, 0), s.geometry.ToImage(t * sc.columns, sc.rows),
              s.geometry.ToImage(0, t * sc.rows), s.geometry.ToImage(sc.columns, t * sc.rows)}) {
          ASSERT_TRUE(q.x >= 0 && q.y >= 0 && q.x <= s.image.width && q.y <= s.image.height)
              << sc.name << " " << q.x << "," << q.y;
        }
      }
      Modules drawn;
      ASSERT_TRUE(SymbolOfCase(sc, &drawn)) << sc.name;
      EXPECT_EQ(SampleAtCentres(s, sc).cells, drawn.cells) << sc.name;
    }
    EXPECT_EQ(sizes.size(), 24u) << group.category << " from " << group.first;
  }
  // Tilted 40 to 60 degrees: no module under 2 pixels, and the near side drawn at least half
  // as large again as the far one; the symbol about a third of the image (less for the
  // smallest sizes, where the quiet zone sets the image size).
  EXPECT_GE(steepFar, 1.95);
  EXPECT_GE(steepRatio, 1.5);
  EXPECT_GE(steepFillLo, 0.18);
  EXPECT_LE(steepFillHi, 0.34);
  // Off the centre and every one bowed by at least half a percent of its side.
  EXPECT_GE(barrelOff, 0.05);
  EXPECT_GE(barrelBow, 0.005);
}

}  // namespace
}  // namespace dm::testkit
