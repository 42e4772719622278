#include "testkit/sceneset.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"

namespace dm::testkit {
namespace {

// Samples a scene at its module centres, hard-thresholded halfway between its levels.
Modules SampleAtCentres(const Scene& s, const SceneCase& sc) {
  Modules m;
  m.rows = sc.rows;
  m.columns = sc.columns;
  m.cells.resize(static_cast<std::size_t>(m.rows) * m.columns);
  const double mid = (sc.params.dark + sc.params.light) / 2;
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.columns; ++c) {
      const PointF q = s.geometry.ModuleCentre(r, c);
      m.cells[static_cast<std::size_t>(r) * m.columns + c] =
          s.image.at(static_cast<int>(q.x), static_cast<int>(q.y)) < mid;
    }
  }
  return m;
}

TEST(SceneSetTest, CategoriesCoverEverySizeAndScheme) {
  const std::vector<std::string> expected = {
      "clean",       "rotated",     "perspective",  "bent",         "blurred",  "noisy",
      "lowcontrast", "unevenlight", "smallmodules", "largesymbols", "cluttered"};
  ASSERT_EQ(SceneCategories(), expected);
  std::set<std::string> names;
  std::set<std::pair<int, int>> sizeSchemePairs;
  int padded = 0;
  for (const std::string& category : SceneCategories()) {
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
    ASSERT_TRUE(EncodeText(sc.text, sc.scheme, &expected, sc.rows, sc.columns));
    const Modules seenModules = SampleAtCentres(s, sc);
    if (sc.params.moduleSize >= 2.5) {
      EXPECT_EQ(seenModules.cells, expected.cells) << sc.name;
    }
  }
}

}  // namespace
}  // namespace dm::testkit
