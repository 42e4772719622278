// The scene set: named categories of reproducible scenes over the symbol sizes (the 24
// squares, the 6 rectangles, the 18 extended rectangles) and the six encodation schemes. A scene's
// name "<category>-<index>-<seed>" (seed in hexadecimal, e.g. "rotated-07-5c1e03a2") is all it
// takes to render it again; another seed gives a variant of the same size and scheme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm::testkit {

// One symbol of a composite scene (multi, rack).
struct SceneSymbol {
  Scheme scheme = Scheme::Ascii;
  int rows = 0;
  int columns = 0;
  std::string text;
  std::vector<std::uint8_t> expected;
  SceneParams params;  // its tile: size, placement within it
  int x = 0;           // the tile's top-left pixel in the image
  int y = 0;
};

struct SceneCase {
  std::string name;
  std::string category;
  int index = 0;
  std::uint64_t seed = 0;
  Scheme scheme = Scheme::Ascii;
  int rows = 0;  // the symbol's size
  int columns = 0;
  std::string text;                    // the data handed to the encoder
  std::vector<std::uint8_t> expected;  // the bytes a reader must return
  // When not empty, the data codewords drawn in place of the text's encoding (gs1: FNC1
  // first and between fields, which no scheme of the encoder writes); the text then holds the
  // expected bytes.
  std::vector<std::uint8_t> codewords;
  SceneParams params;  // for a composite scene, the whole image's look and size
  // A composite scene's symbols, the first being the case's own (its scheme, size, text and
  // expected bytes again). A reader returns one symbol per image, so the bytes of any of them
  // count as a correct reading.
  std::vector<SceneSymbol> symbols;
};

// The categories in their fixed order: clean, rotated, perspective, bent, blurred, noisy,
// lowcontrast, unevenlight, smallmodules, largesymbols, cluttered, then rectangles, dmre,
// inverted, mirrored, noquietzone, tinymodules, dotted, gs1, multi, rack, and last
// steepperspective, waving, barrel (new categories go last: a category's place picks its
// schemes, so the earlier scenes stay as they are).
const std::vector<std::string>& SceneCategories();
// Number of scenes in a category; 0 when the name is not a category.
int SceneCategorySize(std::string_view category);
// The scheme's name for tables: "ASCII", "C40", "Text", "X12", "EDIFACT", "Base256".
const char* SchemeName(Scheme scheme);

// The scene at `index` of `category` with the given seed (the set's own seed when
// `seed` is 0). False with *error when the category, index or symbol cannot be made.
bool MakeSceneCase(std::string_view category, int index, std::uint64_t seed, SceneCase* out,
                   std::string* error);
// The seed the set itself uses for a scene.
std::uint64_t DefaultSceneSeed(std::string_view category, int index);
// Parses "<category>-<index>-<seed>" (or "<category>-<index>" for the set's own seed).
bool SceneCaseByName(std::string_view name, SceneCase* out, std::string* error);
// Every scene of a category, in index order.
bool SceneSetCategory(std::string_view category, std::vector<SceneCase>* out, std::string* error);

// The byte strings a reading of the scene may return: its expected bytes, and for a composite
// scene those of each of its symbols.
std::vector<std::vector<std::uint8_t>> AcceptedReadings(const SceneCase& scene);

// Encodes the case's text and renders its scene.
bool RenderSceneCase(const SceneCase& scene, Scene* out, std::string* error);

// The 24 square sizes, 10 to 144.
const std::vector<int>& SquareSizes();

}  // namespace dm::testkit
