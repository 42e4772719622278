// One decode through the plug-in's host interface, as the tools make it: the image record, the
// Decode entry timed alone, the result copied out and released.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "datamatrix2d/datamatrix2d.h"

namespace dm::tools {

struct HostDecode {
  int status = DM2D_ERR_NOT_FOUND;  // what the Decode entry returned
  bool usable = false;              // status 0 with a well-formed result record
  std::vector<std::uint8_t> bytes;  // the decoded bytes when usable
  double milliseconds = 0;          // the Decode call alone
};

// `pixels` (width x height, rows width bytes apart) is handed in as the host's own buffer, so
// after a call in which the second stage ran it holds the binarised image: pass a copy.
inline HostDecode DecodeAsHost(const PluginDescriptor* plugin, std::vector<std::uint8_t>* pixels,
                               int width, int height) {
  ImageDesc desc{};
  desc.magic = DM2D_IMAGE_MAGIC;
  desc.version = DM2D_IMAGE_VERSION;
  desc.width = static_cast<std::uint32_t>(width);
  desc.stride = static_cast<std::uint32_t>(width);
  desc.height = static_cast<std::uint32_t>(height);
  desc.pixels = pixels->data();
  DecodeResult* results = nullptr;
  int count = 0;
  HostDecode out;
  const auto start = std::chrono::steady_clock::now();
  out.status = plugin->Decode(nullptr, nullptr, &desc, &results, &count);
  const auto stop = std::chrono::steady_clock::now();
  out.milliseconds = std::chrono::duration<double, std::milli>(stop - start).count();
  if (out.status == DM2D_OK && results != nullptr && count >= 1 &&
      results[0].magic == DM2D_RESULT_MAGIC &&
      (results[0].text != nullptr || results[0].length == 0)) {
    out.usable = true;
    if (results[0].length > 0) {
      out.bytes.assign(results[0].text, results[0].text + results[0].length);
    }
  }
  if (results != nullptr) {
    plugin->ReleaseResults(results, count);
  }
  return out;
}

}  // namespace dm::tools
