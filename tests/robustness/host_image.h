// Host-side images for the robustness tests: pixels laid out as a host hands them to the decode
// entry, with bytes between width and stride that the decode must never touch, and the checks on
// what a call may leave in that buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"

namespace dm::robust {

// The value of the bytes between width and stride: neither level of a binarised image.
constexpr std::uint8_t kPadByte = 0xA5;

struct HostImage {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::vector<std::uint8_t> pixels;  // height * stride bytes

  ImageDesc Record() {
    ImageDesc image{};
    image.magic = DM2D_IMAGE_MAGIC;
    image.version = DM2D_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.pixels = pixels.data();
    return image;
  }
};

// `grey` holds width * height pixels; each row gets `slack` pad bytes after it.
HostImage MakeHostImage(const std::string& name, int width, int height,
                        const std::vector<std::uint8_t>& grey, int slack);

// A seed of the decode fuzz target (fuzz/corpus/fuzz_decode/<name>), as the target builds it,
// with the given row slack instead of the seed's own.
bool LoadDecodeSeed(const std::string& name, int slack, HostImage* out, std::string* error);

// A scene of the scene set by its name ("bent-4").
bool RenderNamedScene(const std::string& name, int slack, HostImage* out, std::string* error);

enum class PixelState { Untouched, Binarised, Damaged };

// What a call left in `after` compared with the pixels it was handed: every pad byte must be
// untouched, and the width x height area either untouched or all 0 and 255.
PixelState ComparePixels(const HostImage& before, const std::vector<std::uint8_t>& after);

}  // namespace dm::robust
