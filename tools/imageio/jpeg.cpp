// JPEG reading with libjpeg.
//
// libjpeg reports errors through its error manager; ours longjmps back to DecodeJpeg, which
// holds only plain values and pointers to objects owned by its caller, so no destructor is ever
// skipped by the jump.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "tools/imageio/loaders.h"

namespace dm::imageio {
namespace {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// A warning is ignored, except the end of the data arriving before the image does: libjpeg
// would pad the rest of the image with grey, and a truncated file is an input error here.
void JpegEmitMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    std::snprintf(manager->message, sizeof manager->message, "file is truncated");
    std::longjmp(manager->jump, 1);
  }
}

void JpegOutputMessage(j_common_ptr) {}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, const LoadLimits& limits,
                std::vector<std::uint8_t>* row, GrayImage* out, JpegErrorManager* manager,
                std::string* sizeError) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&manager->pub);
  manager->pub.error_exit = JpegErrorExit;
  manager->pub.emit_message = JpegEmitMessage;
  manager->pub.output_message = JpegOutputMessage;
  if (setjmp(manager->jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (!SizeAllowed(info.image_width, info.image_height, limits, sizeError)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // libjpeg gives the luma of colour images itself; CMYK has to come out as CMYK.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  const int components = info.output_components;
  if (width != static_cast<int>(info.image_width) ||
      height != static_cast<int>(info.image_height) || components != (cmyk ? 4 : 1)) {
    std::snprintf(manager->message, sizeof manager->message, "unexpected sample layout");
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!TryResize(row, static_cast<std::size_t>(width) * components) ||
      !TryResize(&out->pixels, static_cast<std::size_t>(width) * height)) {
    std::snprintf(manager->message, sizeof manager->message, "out of memory");
    jpeg_destroy_decompress(&info);
    return false;
  }
  out->width = width;
  out->height = height;
  // Adobe writes CMYK inverted (0 is full ink); other writers store it plain.
  const bool inverted = info.saw_Adobe_marker != 0;
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row->data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) {
      std::snprintf(manager->message, sizeof manager->message, "file is truncated");
      jpeg_destroy_decompress(&info);
      return false;
    }
    std::uint8_t* dest = out->pixels.data() + static_cast<std::size_t>(width) * y;
    if (!cmyk) {
      std::copy(row->begin(), row->end(), dest);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      unsigned c = (*row)[4 * x], m = (*row)[4 * x + 1], ye = (*row)[4 * x + 2],
               k = (*row)[4 * x + 3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        ye = 255 - ye;
        k = 255 - k;
      }
      dest[x] = Luma((c * k + 127) / 255, (m * k + 127) / 255, (ye * k + 127) / 255);
    }
  }
  // Every row is in: markers after the image are of no interest.
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool LoadJpeg(const std::uint8_t* data, std::size_t size, GrayImage* out, std::string* error,
              const LoadLimits& limits) {
  JpegErrorManager manager{};
  std::vector<std::uint8_t> row;
  std::string sizeError;
  if (DecodeJpeg(data, size, limits, &row, out, &manager, &sizeError)) {
    return true;
  }
  *error = sizeError.empty() ? std::string("JPEG: ") + manager.message : sizeError;
  return false;
}

}  // namespace dm::imageio
