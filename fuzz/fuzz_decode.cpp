// Feeds arbitrary images to the decode entry exactly as a host would. The first five bytes
// choose the geometry (width and height up to 512, a stride slack of up to 255 bytes); the rest
// are the pixels, repeated to fill the buffer. Every call must return one of the entry's codes
// and release every block it allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/alloc.h"
#include "plugin/plugin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) {
    return 0;
  }
  const std::uint32_t width = 1 + ((data[0] | (data[1] << 8)) % 512);
  const std::uint32_t height = 1 + ((data[2] | (data[3] << 8)) % 512);
  const std::uint32_t stride = width + data[4];
  const std::uint8_t* source = data + 5;
  const std::size_t sourceSize = size - 5;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = source[i % sourceSize];
  }

  const PluginDescriptor* descriptor = dm::PluginDescriptorRecord();
  ImageDesc image{};
  image.magic = DM2D_IMAGE_MAGIC;
  image.version = DM2D_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.stride = stride;
  image.pixels = pixels.data();
  DecodeResult* results = nullptr;
  int count = 0;
  const long long live = dm::DmAllocStats().live;
  const int status = descriptor->Decode(nullptr, nullptr, &image, &results, &count);
  if (status == DM2D_OK) {
    if (results == nullptr || count != 1 || results->text == nullptr ||
        results->text[results->length] != '\0') {
      std::abort();
    }
    if (descriptor->ReleaseResults(results, count) != DM2D_OK) {
      std::abort();
    }
  } else if (status != DM2D_ERR_NOT_FOUND || results != nullptr) {
    std::abort();
  }
  if (dm::DmAllocStats().live != live) {
    std::abort();
  }
  return 0;
}
