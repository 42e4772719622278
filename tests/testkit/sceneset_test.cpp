#include "testkit/sceneset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(SceneSetTest, CategoriesCoverEverySizeAndScheme) {
  std::vector<std::string> expected = {"clean",        "rotated",      "perspective", "bent",
                                       "blurred",      "noisy",        "lowcontrast", "unevenlight",
                                       "smallmodules", "largesymbols", "cluttered"};
  const std::vector<std::string> original = expected;
  expected.insert(expected.end(), kNewCategories.begin(), kNewCategories.end());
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
    EXPECT_LE(cases.size(), 48u) << category;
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

}  // namespace
}  // namespace dm::testkit
