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

// Draws a rows x columns symbol filled to its capacity as `params` say, decodes it through the
// host interface and expects exactly its text from one symbol.
void ExpectPluginReads(int rows, int columns, const testkit::SceneParams& params,
                       const char* name) {
  const std::string text = Filling(rows, columns);
  testkit::Modules symbol;
  ASSERT_TRUE(testkit::EncodeText(text, testkit::Scheme::Ascii, &symbol, rows, columns)) << name;
  testkit::Scene scene;
  ASSERT_TRUE(testkit::RenderScene(symbol, params, &scene)) << name;
  const PluginDescriptor* plugin = PluginDescriptorRecord();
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
  ASSERT_EQ(plugin->Decode(nullptr, nullptr, &image, &results, &count), DM2D_OK) << name;
  ASSERT_EQ(count, 1) << name;
  EXPECT_EQ(std::string(results[0].text, results[0].length), text) << name;
  EXPECT_EQ(image.symbology, DM2D_SYMBOLOGY_DATA_MATRIX) << name;
  EXPECT_EQ(plugin->GetSymbolSeen(), 1) << name;
  EXPECT_EQ(plugin->ReleaseResults(results, count), DM2D_OK) << name;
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
  for (const Rendering& c : cases) {
    testkit::SceneParams params;
    params.moduleSize = c.moduleSize;
    params.invert = c.invert;
    params.mirror = c.mirror;
    params.quietZone = c.quietZone;
    params.angleDegrees = c.angle;
    ExpectPluginReads(c.rows, c.columns, params, c.name);
  }
}

// Surfaces that bend the module grid: wrapped round a cylinder about either axis or a diagonal,
// a waving sheet, a wide-angle lens and a steep tilt. One projective map from the corners is
// more than a module off inside each of these.
struct Surface {
  const char* name;
  int size;
  double moduleSize;
  double bend;
  double bendAxis;
  double wave;
  double lensK1;
  double tilt;  // the far side shortened to this fraction of the near one
};

TEST(ContourThroughThePlugin, CurvedAndDistortedSurfaces) {
  const Surface cases[] = {
      {"64 x 64 wrapped 60 degrees, axis along the columns", 64, 5.0, 60.0, 0.0, 0.0, 0.0, 1.0},
      {"48 x 48 wrapped 75 degrees, axis along the rows", 48, 5.0, 75.0, 90.0, 0.0, 0.0, 1.0},
      {"26 x 26 wrapped 30 degrees, diagonal axis", 26, 6.0, 30.0, 45.0, 0.0, 0.0, 1.0},
      {"40 x 40 on a waving sheet", 40, 5.0, 0.0, 0.0, 0.4, 0.0, 1.0},
      {"52 x 52 under a barrel lens", 52, 5.0, 0.0, 0.0, 0.0, -0.3, 1.0},
      {"32 x 32 tilted steeply", 32, 6.0, 0.0, 0.0, 0.0, 0.0, 0.45},
  };
  for (const Surface& c : cases) {
    testkit::SceneParams params;
    params.moduleSize = c.moduleSize;
    params.bendDegrees = c.bend;
    params.bendAxisDegrees = c.bendAxis;
    params.waveAmplitude = c.wave;
    params.waveLength = 16.0;
    params.waveDegrees = 30.0;
    params.lensK1 = c.lensK1;
    if (c.tilt < 1.0) {
      // The near (bottom) side spans 70 % of the image's width, the far one `tilt` of that.
      const double side = c.size * c.moduleSize;
      params.width = static_cast<int>(side * 1.6);
      params.height = static_cast<int>(side * 1.3);
      const double cx = params.width / 2.0;
      const double near = side * 1.1 / 2.0;
      const double far = near * c.tilt;
      const double top = params.height * 0.15;
      const double bottom = params.height * 0.85;
      params.useCorners = true;
      params.corners = {testkit::PointF{cx - far, top}, testkit::PointF{cx + far, top},
                        testkit::PointF{cx + near, bottom}, testkit::PointF{cx - near, bottom}};
    } else if (c.lensK1 != 0.0) {
      // The lens bends most towards the image's edges: a wide frame with the symbol pushed
      // most of the way to its right edge.
      const double box = (c.size + 2.0 * params.quietZone) * c.moduleSize;
      params.width = static_cast<int>(box * 2.2);
      params.height = static_cast<int>(box * 1.65);
      params.offset = testkit::PointF{box * 0.45, 0.0};
    }
    ExpectPluginReads(c.size, c.size, params, c.name);
  }
}

}  // namespace
}  // namespace dm
