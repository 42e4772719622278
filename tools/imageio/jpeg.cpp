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
  jpeg_progress_mgr progress;
  const LoadLimits* limits;
  int scansSeen;
  std::int64_t scanBlocks;  // blocks of every scan seen so far, each counted once a scan
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  JpegFail(info);
}

// Warnings (level -1) mean corrupt data that libjpeg would paper over, for instance by padding
// the rest of a truncated image with grey; here they are input errors. An unknown JFIF
// revision says nothing about the image data and stays a warning.
void JpegEmitMessage(j_common_ptr info, int level) {
  if (level >= 0 || info->err->msg_code == JWRN_JFIF_MAJOR) {
    return;
  }
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    std::snprintf(manager->message, sizeof manager->message, "file is truncated");
  } else {
    (*info->err->format_message)(info, manager->message);
  }
  JpegFail(info);
}

void JpegOutputMessage(j_common_ptr) {}

// libjpeg calls this before each step of its input, so the scan that goes over a limit is
// refused as soon as its header is read, before any of its data is decoded.
void JpegProgress(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
  if (decompress->input_scan_number == manager->scansSeen) {
    return;
  }
  manager->scansSeen = decompress->input_scan_number;
  for (int i = 0; i < decompress->comps_in_scan; ++i) {
    const jpeg_component_info* component = decompress->cur_comp_info[i];
    manager->scanBlocks +=
        std::int64_t{component->width_in_blocks} * std::int64_t{component->height_in_blocks};
  }
  const LoadLimits& limits = *manager->limits;
  if (manager->scansSeen > limits.maxJpegScans) {
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans, beyond the limit",
                  limits.maxJpegScans);
    JpegFail(info);
  }
  if (manager->scanBlocks > limits.maxJpegScanBlocks) {
    std::snprintf(manager->message, sizeof manager->message,
                  "scans of more than %lld blocks in all, beyond the limit",
                  static_cast<long long>(limits.maxJpegScanBlocks));
    JpegFail(info);
  }
}

// Rows of output are allocated as they decode, starting from what the file's size can
// plausibly hold and doubling, so a header declaring a large image over a short file costs
// memory for about twice the rows the file delivered, not for the rows it declared. Only images
// of more than 4 Mi pixels compressed better than 16 pixels a byte grow (and copy) on the way.
bool MakeRoomForRow(std::size_t rowEnd, std::size_t full, std::size_t fileSize, GrayImage* out) {
  if (out->pixels.size() >= rowEnd) {
    return true;
  }
  constexpr std::size_t kFirstBytes = std::size_t{4} << 20;
  const std::size_t plausible = fileSize > full / 16 ? full : fileSize * 16;
  const std::size_t next =
      std::min(full, std::max({rowEnd, 2 * out->pixels.size(), kFirstBytes, plausible}));
  try {
    out->pixels.reserve(next);
  } catch (...) {
    return false;
  }
  return TryResize(&out->pixels, next);
}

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
  // Set after creation, which clears the rest of the structure.
  manager->progress.progress_monitor = JpegProgress;
  manager->limits = &limits;
  info.progress = &manager->progress;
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
  const std::size_t full = static_cast<std::size_t>(width) * height;
  if (!TryResize(row, static_cast<std::size_t>(width) * components)) {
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
    const std::size_t rowStart = static_cast<std::size_t>(width) * y;
    if (!MakeRoomForRow(rowStart + width, full, size, out)) {
      std::snprintf(manager->message, sizeof manager->message, "out of memory");
      jpeg_destroy_decompress(&info);
      return false;
    }
    std::uint8_t* dest = out->pixels.data() + rowStart;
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
