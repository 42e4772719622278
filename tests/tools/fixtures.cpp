/*
 * Writes small PNG and JPEG files with chosen encoding parameters, and offers raw byte and text
 * file helpers plus a scratch directory for tests. The PNG path packs one-value-per-sample input
 * into rows before handing them to libpng, while both JPEG writers feed one shared libjpeg
 * encoder. Library errors jump back into the encoder, which releases its state and returns false.
 * The outer writers own the file handle and close it after success or failure alike.
 */
#include "tests/tools/fixtures.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace dm::tooltest {
namespace {

// libpng requires an error handler not to return, so this jumps to the setjmp in EncodeTestPng and
// drops the message.
void SilentPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void SilentPngWarning(png_structp, png_const_charp) {}

bool EncodeTestPng(std::FILE* file, int width, int height, const PngSpec& format,
                   const std::vector<std::uint8_t>& packed, std::size_t rowBytes,
                   const std::vector<std::uint8_t>& palette,
                   const std::vector<std::uint16_t>& trns) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentPngError, SilentPngWarning);
  png_infop info = png_create_info_struct(png);
  // setjmp yields 0 at first and 1 when SilentPngError jumps, so a failure in the libpng calls
  // below resumes here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, format.bitDepth, format.colorType,
               format.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Sized for 8-bit indices, so the palette may hold at most 256 RGB triples.
  png_color colours[256];
  png_byte alphas[256];
  png_color_16 trnsColour{};
  if (format.colorType == PNG_COLOR_TYPE_PALETTE) {
    const int entries = static_cast<int>(palette.size() / 3);
    for (int i = 0; i < entries; ++i) {
      colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, colours, entries);
    // With a palette, trns holds one alpha per entry from index 0; entries past its end stay
    // opaque.
    if (!trns.empty()) {
      for (std::size_t i = 0; i < trns.size(); ++i) {
        alphas[i] = static_cast<png_byte>(trns[i]);
      }
      png_set_tRNS(png, info, alphas, static_cast<int>(trns.size()), nullptr);
    }
  } else if (!trns.empty()) {
    // Without a palette, trns names a single transparent colour: one gray value, or three for RGB.
    trnsColour.gray = trns[0];
    if (trns.size() >= 3) {
      trnsColour.red = trns[0];
      trnsColour.green = trns[1];
      trnsColour.blue = trns[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &trnsColour);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(packed.data() + rowBytes * y);
  }
  // Takes the whole image because libpng runs the Adam7 passes itself when interlacing is on.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// pub must stay the first member: libjpeg hands back a pointer to it, which TestJpegExit casts to
// the whole struct.
struct TestJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void TestJpegExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TestJpegError*>(info->err)->jump, 1);
}

bool EncodeTestJpeg(std::FILE* file, int width, int height, int components,
                    const std::uint8_t* samples, int quality, bool progressive,
                    const std::vector<jpeg_scan_info>& script = {}) {
  jpeg_compress_struct info{};
  TestJpegError error{};
  // Set before jpeg_create_compress, which can itself raise an error. The exit override follows
  // jpeg_std_error, since that call fills in the default handler, which ends the process.
  info.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = TestJpegExit;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // Defaults depend on in_color_space and would overwrite quality or scan settings made earlier.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // A script takes precedence over the progressive flag. libjpeg keeps only the pointer, so the
  // vector must outlive compression.
  if (!script.empty()) {
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
  } else if (progressive) {
    jpeg_simple_progression(&info);
  }
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
  // row.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row[1] = {const_cast<JSAMPROW>(samples + static_cast<std::size_t>(info.next_scanline) *
                                                          width * components)};
    jpeg_write_scanlines(&info, row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool WriteTestPng(const std::string& path, int width, int height, const PngSpec& format,
                  const std::vector<std::uint16_t>& samples,
                  const std::vector<std::uint8_t>& palette,
                  const std::vector<std::uint16_t>& trns) {
  const int channels = Channels(format.colorType);
  const std::size_t rowBits = static_cast<std::size_t>(width) * channels * format.bitDepth;
  // Rows start on byte boundaries, so bits round up: 3 gray pixels at 4 bits are 12 bits, giving 2
  // bytes.
  const std::size_t rowBytes = (rowBits + 7) / 8;
  std::vector<std::uint8_t> packed(rowBytes * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < width * channels; ++i) {
      const std::uint16_t v = samples[static_cast<std::size_t>(y) * width * channels + i];
      std::uint8_t* row = packed.data() + rowBytes * y;
      if (format.bitDepth == 16) {
        // PNG stores 16-bit samples high byte first.
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
      } else if (format.bitDepth == 8) {
        row[i] = static_cast<std::uint8_t>(v);
      } else {
        // Packs from the high bit down. At depth 2, sample 5 starts at bit 10, so it goes into
        // byte 1 shifted left by 4. The OR relies on the zeroed buffer, and v must fit the depth
        // or it spills into neighbouring samples.
        const std::size_t bit = static_cast<std::size_t>(i) * format.bitDepth;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - format.bitDepth - bit % 8));
      }
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool ok = EncodeTestPng(file, width, height, format, packed, rowBytes, palette, trns);
  std::fclose(file);
  return ok;
}

bool WriteTestJpeg(const std::string& path, int width, int height, int components,
                   const std::vector<std::uint8_t>& samples, int quality, bool progressive) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool ok =
      EncodeTestJpeg(file, width, height, components, samples.data(), quality, progressive);
  std::fclose(file);
  return ok;
}

bool WriteTestJpegScans(const std::string& path, int width, int height,
                        const std::vector<std::uint8_t>& samples, int scans) {
  // Builds a grayscale progressive script: one DC scan, then for each AC coefficient a pass
  // without its lowest bit and a pass refining it, 1 + 63 * 2 = 127 scans in all. Truncation keeps
  // a prefix, so 4 scans means DC, both passes for k = 1 and the first for k = 2. Keep scans
  // within 1 to 127; at 0 the empty script falls back to libjpeg's simple progression.
  std::vector<jpeg_scan_info> script;
  script.push_back({1, {0}, 0, 0, 0, 0});
  for (int k = 1; k < 64; ++k) {
    script.push_back({1, {0}, k, k, 0, 1});
    script.push_back({1, {0}, k, k, 1, 0});
  }
  script.resize(static_cast<std::size_t>(scans));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool ok = EncodeTestJpeg(file, width, height, 1, samples.data(), 90, true, script);
  std::fclose(file);
  return ok;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps newlines exactly as given on every platform; existing content is replaced.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ScratchDir() {
  // The initializer runs once per process. Existing files are left in place, so results from
  // earlier runs can still be there.
  static const std::string dir = [] {
    std::filesystem::path p = std::filesystem::path(DM_BINARY_DIR) / "tests-tools-scratch";
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

}  // namespace dm::tooltest
