// PNG reading and writing with libpng.
//
// libpng reports errors by longjmp. The functions that call setjmp hold only plain values and
// pointers to objects owned by their callers, and the callbacks libpng calls hold none at all,
// so no destructor is ever skipped by the jump.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/imageio/loaders.h"

namespace dm::imageio {
namespace {

struct PngContext {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char message[200];
};

void CopyMessage(PngContext* context, const char* text) {
  std::snprintf(context->message, sizeof context->message, "%s", text);
}

void PngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  CopyMessage(context, message != nullptr ? message : "unknown error");
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep dest, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (length > context->size - context->pos) {
    png_error(png, "file is truncated");
  }
  std::memcpy(dest, context->data + context->pos, length);
  context->pos += length;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// libpng allocates a text chunk's buffer at the length the chunk declares before reading any
// of it, so a few bytes declaring 2 GB would cost 2 GB. Every chunk up to IEND has to fit,
// with its CRC, in what is left of the file; a file that ends between chunks is left for libpng
// to report.
bool ChunksFitTheFile(const std::uint8_t* data, std::size_t size, char* message,
                      std::size_t messageSize) {
  std::size_t pos = 8;
  while (size - pos >= 8) {
    const std::uint32_t length = BigEndian32(data + pos);
    const std::uint8_t* type = data + pos + 4;
    const std::size_t left = size - pos - 8;
    if (length > left || left - length < 4) {
      char name[5] = "????";
      for (int i = 0; i < 4; ++i) {
        if ((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')) {
          name[i] = static_cast<char>(type[i]);
        }
      }
      std::snprintf(message, messageSize,
                    "file is truncated: chunk %s declares %lu bytes, %lu are left", name,
                    static_cast<unsigned long>(length),
                    static_cast<unsigned long>(left < 4 ? 0 : left - 4));
      return false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    pos += std::size_t{12} + length;
  }
  return true;
}

// Converts one row of 8-bit samples with `channels` channels (grey, grey+alpha, RGB, RGBA).
void ConvertRow(const std::uint8_t* in, int channels, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, in += channels) {
    switch (channels) {
      case 1:
        out[x] = in[0];
        break;
      case 2:
        out[x] = OnWhite(in[0], in[1]);
        break;
      case 3:
        out[x] = Luma(in[0], in[1], in[2]);
        break;
      default:
        out[x] = OnWhite(Luma(in[0], in[1], in[2]), in[3]);
        break;
    }
  }
}

// Returns true on success; otherwise context->message says why. `rows` and `out` belong to
// the caller, so the longjmp never passes over their destructors.
bool DecodePng(PngContext* context, const LoadLimits& limits, std::vector<std::uint8_t>* rows,
               GrayImage* out, std::string* sizeError) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, context, PngError, PngWarning);
  if (png == nullptr) {
    CopyMessage(context, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    CopyMessage(context, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, context, PngRead);
  // Our own limits decide, and name themselves in the message.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!SizeAllowed(width, height, limits, sizeError)) {
    png_destroy_read_struct(&png, &info, nullptr);
    CopyMessage(context, "");
    return false;
  }
  // Palette to RGB, low-bit grey to 8 bits, tRNS to alpha, 16 bits down to 8 with rounding.
  png_set_expand(png);
  png_set_scale_16(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (channels < 1 || channels > 4 || rowBytes != static_cast<std::size_t>(width) * channels) {
    png_destroy_read_struct(&png, &info, nullptr);
    CopyMessage(context, "unexpected sample layout");
    return false;
  }
  // An interlaced image is combined pass by pass in a whole-image buffer; otherwise one row
  // is enough.
  const std::size_t bufferRows = passes > 1 ? height : 1;
  if (!TryResize(rows, rowBytes * bufferRows) ||
      !TryResize(&out->pixels, static_cast<std::size_t>(width) * height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    CopyMessage(context, "out of memory");
    return false;
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  if (passes > 1) {
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, rows->data() + rowBytes * y, nullptr);
      }
    }
    for (png_uint_32 y = 0; y < height; ++y) {
      ConvertRow(rows->data() + rowBytes * y, channels, out->width,
                 out->pixels.data() + static_cast<std::size_t>(width) * y);
    }
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, rows->data(), nullptr);
      ConvertRow(rows->data(), channels, out->width,
                 out->pixels.data() + static_cast<std::size_t>(width) * y);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct PngWriteContext {
  char message[200];
};

void PngWriteError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngWriteContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s",
                message != nullptr ? message : "unknown error");
  png_longjmp(png, 1);
}

// Writes 8-bit rows of `channels` (1 or 3) samples to an open file.
bool EncodePng(std::FILE* file, int width, int height, int channels, const std::uint8_t* pixels,
               PngWriteContext* context) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, context, PngWriteError, PngWarning);
  if (png == nullptr) {
    std::snprintf(context->message, sizeof context->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(context->message, sizeof context->message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + rowBytes * y));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePngChannels(const std::string& path, int width, int height, int channels,
                      const std::vector<std::uint8_t>& pixels, std::string* error) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    *error = "cannot write a " + std::to_string(width) + " x " + std::to_string(height) + " PNG";
    return false;
  }
  if (pixels.size() != static_cast<std::size_t>(width) * height * channels) {
    *error = "pixel buffer does not match the image size";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  PngWriteContext context{};
  bool ok = EncodePng(file, width, height, channels, pixels.data(), &context);
  if (std::fclose(file) != 0 && ok) {
    std::snprintf(context.message, sizeof context.message, "cannot write: %s",
                  std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    *error = std::string("PNG: ") + context.message;
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace

bool LoadPng(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
             const LoadLimits& limits) {
  PngContext context{data, size, 0, {}};
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, kSignature, 8) == 0 &&
      !ChunksFitTheFile(data, size, context.message, sizeof context.message)) {
    *error = std::string("PNG: ") + context.message;
    return false;
  }
  std::vector<std::uint8_t> rows;
  std::string sizeError;
  if (DecodePng(&context, limits, &rows, out, &sizeError)) {
    return true;
  }
  *error = sizeError.empty() ? std::string("PNG: ") + context.message : sizeError;
  return false;
}

bool WritePng(const std::string& path, const GrayImage& image, std::string* error) {
  return WritePngChannels(path, image.width, image.height, 1, image.pixels, error);
}

bool WritePngRgb(const std::string& path, int width, int height,
                 const std::vector<std::uint8_t>& rgb, std::string* error) {
  return WritePngChannels(path, width, height, 3, rgb, error);
}

}  // namespace dm::imageio
