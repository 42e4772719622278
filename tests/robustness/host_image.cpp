/*
 * Lays out grey pixels as a host would hold them and judges what a decode call left behind. A fuzz
 * seed or a rendered scene first becomes rows without gaps, which MakeHostImage spreads to the
 * wanted stride. The caller keeps that image as the reference and later gives ComparePixels the
 * buffer the call worked on.
 */
#include "tests/robustness/host_image.h"

#include <fstream>
#include <iterator>

#include "testkit/scene.h"
#include "testkit/sceneset.h"

namespace dm::robust {

HostImage MakeHostImage(const std::string& name, int width, int height,
                        const std::vector<std::uint8_t>& grey, int slack) {
  HostImage image;
  image.name = name;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.stride = static_cast<std::uint32_t>(width + slack);
  // Padding goes everywhere first and the copy below overwrites only the image columns. With width
  // 3 and slack 2 the stride is 5, so bytes 3 and 4 of a row keep kPadByte.
  image.pixels.assign(static_cast<std::size_t>(image.stride) * image.height, kPadByte);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.pixels[static_cast<std::size_t>(y) * image.stride + x] =
          grey[static_cast<std::size_t>(y) * width + x];
    }
  }
  return image;
}

bool LoadDecodeSeed(const std::string& name, int slack, HostImage* out, std::string* error) {
  const std::string path = std::string(DM_SOURCE_DIR) + "/fuzz/corpus/fuzz_decode/" + name;
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  // Five header bytes and at least one pixel byte are needed, otherwise the modulo by sourceSize
  // below would divide by zero. A file that cannot be opened yields no bytes and ends here too.
  if (bytes.size() < 6) {
    *error = path + ": missing or too short";
    return false;
  }
  // The fuzz target's layout: width - 1 and height - 1 (16 bits each, modulo 512), the stride
  // slack, then pixels repeated to fill the buffer.
  const int width = 1 + ((bytes[0] | (bytes[1] << 8)) % 512);
  const int height = 1 + ((bytes[2] | (bytes[3] << 8)) % 512);
  const int seedStride = width + bytes[4];
  const std::size_t sourceSize = bytes.size() - 5;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The seed's own stride only selects source bytes. With width 4, seed slack 3 and 5 source
      // bytes, pixel x 2 of row 1 has i = 9 and takes bytes[9].
      const std::size_t i = static_cast<std::size_t>(y) * seedStride + x;
      grey[static_cast<std::size_t>(y) * width + x] = bytes[5 + i % sourceSize];
    }
  }
  *out = MakeHostImage(name, width, height, grey, slack);
  return true;
}

bool RenderNamedScene(const std::string& name, int slack, HostImage* out, std::string* error) {
  testkit::SceneCase scene;
  testkit::Scene rendered;
  if (!testkit::SceneCaseByName(name, &scene, error) ||
      !testkit::RenderSceneCase(scene, &rendered, error)) {
    return false;
  }
  *out = MakeHostImage(name, rendered.image.width, rendered.image.height, rendered.image.pixels,
                       slack);
  return true;
}

PixelState ComparePixels(const HostImage& before, const std::vector<std::uint8_t>& after) {
  bool changed = false;
  bool twoLevel = true;
  for (std::uint32_t y = 0; y < before.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * before.stride;
    for (std::uint32_t x = 0; x < before.stride; ++x) {
      const std::uint8_t a = after[row + x];
      if (x >= before.width) {
        if (a != before.pixels[row + x]) {
          return PixelState::Damaged;
        }
        continue;
      }
      changed = changed || a != before.pixels[row + x];
      twoLevel = twoLevel && (a == 0 || a == 255);
    }
  }
  // This comes before the level check, so an unchanged grey image is not reported as Damaged.
  if (!changed) {
    return PixelState::Untouched;
  }
  return twoLevel ? PixelState::Binarised : PixelState::Damaged;
}

}  // namespace dm::robust
