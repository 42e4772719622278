// The third stage through the plug-in's decode entry, as a host meets it: symbols that the two
// earlier stages are not built for, drawn in the ways the stage exists to read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"
#include "plugin/plugin.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm {
namespace {

// Letters that fill the symbol's capacity exactly, so that no Pad adds its zero byte.
std::string Filling(int rows, int columns) {
  std::string text;
  const int capacity = testkit::SymbolDataCodewords(rows, columns);
  for (int i = 0; i < capacity; ++i) {
    text.push_back(static_cast<char>('A' + (i * 5 + rows + columns) % 26));
  }
  return text;
}

struct Rendering {
  const char* name;
  int rows;
  int columns;
  double moduleSize;
  bool invert;
  bool mirror;
  double quietZone;
  double angle;
};

TEST(ContourThroughThePlugin, RenderingsTheEarlierStagesMiss) {
  const Rendering cases[] = {
      {"rectangle", 12, 36, 5.0, false, false, 3.0, 8.0},
      {"extended rectangle", 8, 64, 5.0, false, false, 3.0, -5.0},
      {"extended rectangle 26 x 40", 26, 40, 4.0, false, false, 2.0, 0.0},
      {"light on dark", 18, 18, 4.0, true, false, 3.0, 12.0},
      {"mirrored", 22, 22, 4.0, false, true, 3.0, 30.0},
      {"mirrored light on dark", 16, 16, 5.0, true, true, 3.0, 0.0},
      {"no quiet zone", 20, 20, 4.0, false, false, 0.0, 0.0},
      {"tiny modules", 24, 24, 1.8, false, false, 3.0, 0.0},
      {"large modules", 10, 10, 40.0, false, false, 1.0, 3.0},
  };
  const PluginDescriptor* plugin = PluginDescriptorRecord();
  for (const Rendering& c : cases) {
    const std::string text = Filling(c.rows, c.columns);
    testkit::Modules symbol;
    ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, c.rows, c.columns))
        << c.name;
    testkit::SceneParams params;
    params.moduleSize = c.moduleSize;
    params.invert = c.invert;
    params.mirror = c.mirror;
    params.quietZone = c.quietZone;
    params.angleDegrees = c.angle;
    testkit::Scene scene;
    ASSERT_TRUE(testkit::RenderScene(symbol, params, &scene)) << c.name;
    std::vector<std::uint8_t> pixels = scene.image.pixels;
    ImageDesc image{DM2D_IMAGE_MAGIC,
                    DM2D_IMAGE_VERSION,
                    0,
                    static_cast<std::uint32_t>(scene.image.width),
                    static_cast<std::uint32_t>(scene.image.width),
                    static_cast<std::uint32_t>(scene.image.height),
                    pixels.data()};
    DecodeResult* results = nullptr;
    int count = 0;
    ASSERT_EQ(plugin->Decode(nullptr, nullptr, &image, &results, &count), DM2D_OK) << c.name;
    ASSERT_EQ(count, 1) << c.name;
    EXPECT_EQ(std::string(results[0].text, results[0].length), text) << c.name;
    EXPECT_EQ(image.symbology, DM2D_SYMBOLOGY_DATA_MATRIX) << c.name;
    EXPECT_EQ(plugin->GetSymbolSeen(), 1) << c.name;
    EXPECT_EQ(plugin->ReleaseResults(results, count), DM2D_OK) << c.name;
  }
}

}  // namespace
}  // namespace dm
