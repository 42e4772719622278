// Format detection, file reading and the shared size check.
#include "tools/imageio/imageio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/imageio/loaders.h"

namespace dm::imageio {

// Turns a path or a byte buffer into a grey image. LoadImageFile pulls the whole file into memory
// through ReadFileBytes, then LoadImage picks a loader from the leading bytes, so the file's
// extension plays no part. The PNG, JPEG and PNM loaders call back into SizeAllowed once they know
// the declared size, before they allocate pixels. Failure travels up as false with a line in
// *error, and no state is kept between calls.
bool SizeAllowed(std::int64_t width, std::int64_t height, const LoadLimits& limits,
                 std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return false;
  }
  // The sides are tested first, so the 64-bit product cannot overflow under the default limits;
  // 20000 x 5000 is exactly 100,000,000 and passes.
  if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels) {
    *error = "image is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, beyond the limit of " + std::to_string(limits.maxSide) +
             " pixels a side and " + std::to_string(limits.maxPixels) + " pixels in all";
    return false;
  }
  return true;
}

bool LoadImage(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
               const LoadLimits& limits) {
  *out = GrayImage{};
  if (size == 0) {
    *error = "file is empty";
    return false;
  }
  static const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bool ok = false;
  // Four bytes are enough to choose the loader, so a PNG damaged later in its signature gets a PNG
  // error, not the unknown-format one.
  if (size >= 4 && std::memcmp(data, kPngSignature, 4) == 0) {
    ok = LoadPng(data, size, out, error, limits);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    ok = LoadJpeg(data, size, out, error, limits);
  } else if (size >= 2 && data[0] == 'P' &&
             (data[1] == '2' || data[1] == '3' || data[1] == '5' || data[1] == '6')) {
    ok = LoadPnm(data, size, out, error, limits);
  } else {
    *error = "not a PNG, JPEG, PGM or PPM image";
  }
  // A loader can fail with size and some rows already stored; callers must not see that partial
  // image.
  if (!ok) {
    *out = GrayImage{};
  }
  return ok;
}

bool LoadImage(const std::vector<std::uint8_t>& bytes, GrayImage* out, std::string* error) {
  return LoadImage(bytes.data(), bytes.size(), out, error, LoadLimits{});
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  bytes->clear();
  const bool useStdin = path == "-";
  std::FILE* file = useStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  bool ok = true;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got > 0) {
      // Tested before the insert, so the buffer never outgrows the limit; a file of exactly
      // kMaxFileBytes is accepted.
      if (bytes->size() + got > kMaxFileBytes) {
        *error = "file is larger than the limit of " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        ok = false;
        break;
      }
      try {
        bytes->insert(bytes->end(), chunk, chunk + got);
      } catch (...) {
        *error = "out of memory reading the file";
        ok = false;
        break;
      }
    }
    // A short read means end or error. A 65536-byte file needs a second read, which returns 0.
    if (got < sizeof chunk) {
      if (std::ferror(file)) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  if (!useStdin) {
    std::fclose(file);
  }
  if (!ok) {
    bytes->clear();
  }
  return ok;
}

bool LoadImageFile(const std::string& path, GrayImage* out, std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBytes(path, &bytes, error)) {
    *out = GrayImage{};
    return false;
  }
  return LoadImage(bytes.data(), bytes.size(), out, error, LoadLimits{});
}

}  // namespace dm::imageio
