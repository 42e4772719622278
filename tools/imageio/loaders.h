// The format loaders behind LoadImage; each fills *out or sets *error and returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/imageio/imageio.h"

namespace dm::imageio {

bool LoadPng(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
             const LoadLimits& limits);
bool LoadJpeg(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
              const LoadLimits& limits);
bool LoadPnm(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
             const LoadLimits& limits);

// Checks a declared image size against the limits before anything is allocated. The message
// names the size and the limits.
bool SizeAllowed(std::int64_t width, std::int64_t height, const LoadLimits& limits,
                 std::string* error);

// Resizes without throwing: false when the memory is not there.
template <typename T>
bool TryResize(std::vector<T>* v, std::size_t n) {
  try {
    v->resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace dm::imageio
