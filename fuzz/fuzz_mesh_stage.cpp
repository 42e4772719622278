// Feeds arbitrary two-level images and arbitrary L candidates straight to the mesh stage, the
// second decoding stage, past the locator that would otherwise pick only plausible corners.
// Layout: eleven little-endian int32 (arm A, arm B, corner, spare), then two bytes each for the
// width and height (16 to 527), then the pixels, repeated to fill the image and binarised as the
// stage does. The candidate's coordinates are folded into the image and a margin of one image
// size around it, as far as the locator's corners can lie. Every call must return 0 or
// ERR_NOT_FOUND and release every block but the text and the module matrix.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/alloc.h"
#include "mesh/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 11 * 4 + 4;
  if (size <= kHeader) {
    return 0;
  }
  const int width = 16 + ((data[44] | (data[45] << 8)) % 512);
  const int height = 16 + ((data[46] | (data[47] << 8)) % 512);
  const std::uint32_t span = 3u * static_cast<std::uint32_t>(width > height ? width : height);
  dm::MeshCandidate candidate{};
  for (int k = 0; k < 11; ++k) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) {
      v = (v << 8) | data[4 * k + b];
    }
    const int dim = k % 2 == 0 ? width : height;
    candidate.v[k] = static_cast<std::int32_t>(v % span) - dim;
  }
  const std::uint8_t* source = data + kHeader;
  const std::size_t sourceSize = size - kHeader;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = source[i % sourceSize];
  }
  const long long live = dm::DmAllocStats().live;
  if (dm::BinarizeStageImage(dm::GrayView{pixels.data(), width, height, width}) != dm::OK) {
    std::abort();
  }
  dm::MeshStage stage{pixels.data(), width, height, width, nullptr, 0, &candidate, 1};
  const int status = dm::DecodeByMesh(&stage);
  if (status == dm::OK) {
    if (stage.text == nullptr) {
      std::abort();
    }
    dm::DmFree(stage.text);
  } else if (status != dm::ERR_NOT_FOUND || stage.text != nullptr) {
    std::abort();
  }
  // The stage hands back the module matrix it decoded; it is the caller's to free.
  dm::DmFree(stage.modules);
  if (dm::DmAllocStats().live != live) {
    std::abort();
  }
  return 0;
}
