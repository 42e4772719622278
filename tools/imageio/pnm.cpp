// PGM and PPM (P2, P3, P5, P6) reading: maxval up to 65535, comments in the header.
#include <string>
#include <vector>

#include "tools/imageio/loaders.h"

namespace dm::imageio {
namespace {

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class PnmReader {
 public:
  PnmReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Skips white space and comments (a '#' up to the end of its line).
  void SkipSpace(bool comments) {
    while (pos_ < size_) {
      if (IsSpace(data_[pos_])) {
        ++pos_;
      } else if (comments && data_[pos_] == '#') {
        while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') {
          ++pos_;
        }
      } else {
        break;
      }
    }
  }

  // Reads a decimal number, at most `limit`. Returns false at the end of the data, on a
  // non-digit or on a number beyond the limit; *what tells which.
  bool Number(bool comments, std::int64_t limit, std::int64_t* value, const char** what) {
    SkipSpace(comments);
    if (pos_ >= size_) {
      *what = "file is truncated";
      return false;
    }
    if (data_[pos_] < '0' || data_[pos_] > '9') {
      *what = "bad number";
      return false;
    }
    std::int64_t v = 0;
    while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
      v = v * 10 + (data_[pos_] - '0');
      if (v > limit) {
        *what = "number out of range";
        return false;
      }
      ++pos_;
    }
    *value = v;
    return true;
  }

  std::size_t pos() const { return pos_; }
  void Advance() { ++pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  const std::uint8_t* here() const { return data_ + pos_; }
  bool AtSpace() const { return pos_ < size_ && IsSpace(data_[pos_]); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 2;
};

}  // namespace

bool LoadPnm(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
             const LoadLimits& limits) {
  const char kind = static_cast<char>(data[1]);
  const bool ascii = kind == '2' || kind == '3';
  const int channels = (kind == '3' || kind == '6') ? 3 : 1;
  const std::string name = channels == 1 ? "PGM: " : "PPM: ";
  PnmReader reader(data, size);
  if (reader.remaining() == 0) {
    *error = name + "file is truncated";
    return false;
  }
  if (!reader.AtSpace() && *reader.here() != '#') {
    *error = "not a PNG, JPEG, PGM or PPM image";
    return false;
  }
  // Sizes are read up to one past the side limit, so any larger one reads as out of range
  // and none can overflow.
  std::int64_t width = 0, height = 0, maxval = 0;
  const char* what = nullptr;
  const std::int64_t sideCap = std::int64_t{limits.maxSide} + 1;
  if (!reader.Number(true, sideCap, &width, &what) ||
      !reader.Number(true, sideCap, &height, &what)) {
    *error =
        name + (what == std::string("number out of range")
                    ? "image side beyond the limit of " + std::to_string(limits.maxSide) + " pixels"
                    : std::string(what) + " in the header");
    return false;
  }
  if (!SizeAllowed(width, height, limits, error)) {
    return false;
  }
  if (!reader.Number(true, 65536, &maxval, &what)) {
    *error = name + what + " in the header";
    return false;
  }
  if (maxval < 1 || maxval > 65535) {
    *error = name + "maxval " + std::to_string(maxval) + " is not between 1 and 65535";
    return false;
  }
  const std::size_t samples = static_cast<std::size_t>(width) * height * channels;
  const int sampleBytes = maxval > 255 ? 2 : 1;
  if (!ascii) {
    // Exactly one white-space byte ends the header; the raster follows.
    if (!reader.AtSpace()) {
      *error = name + (reader.remaining() == 0 ? "file is truncated" : "bad header");
      return false;
    }
    reader.Advance();
    if (reader.remaining() / sampleBytes < samples) {
      *error = name + "file is truncated";
      return false;
    }
  } else if (reader.remaining() / 2 < samples) {
    // Every ASCII sample takes at least a separator and a digit.
    *error = name + "file is truncated";
    return false;
  }
  if (!TryResize(&out->pixels, static_cast<std::size_t>(width) * height)) {
    *error = name + "out of memory";
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned rgb[3] = {0, 0, 0};
    for (int c = 0; c < channels; ++c) {
      std::int64_t v = 0;
      if (ascii) {
        if (!reader.Number(false, 65535, &v, &what)) {
          *error = name + what + " in the pixel data";
          return false;
        }
      } else if (sampleBytes == 1) {
        v = reader.here()[0];
        reader.Advance();
      } else {
        v = (reader.here()[0] << 8) | reader.here()[1];
        reader.Advance();
        reader.Advance();
      }
      if (v > maxval) {
        *error = name + "sample " + std::to_string(v) + " exceeds maxval " + std::to_string(maxval);
        return false;
      }
      // Rescale to 0..255, rounding half up.
      rgb[c] = static_cast<unsigned>((2 * v * 255 + maxval) / (2 * maxval));
    }
    out->pixels[i] =
        channels == 1 ? static_cast<std::uint8_t>(rgb[0]) : Luma(rgb[0], rgb[1], rgb[2]);
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  return true;
}

}  // namespace dm::imageio
