// The datamatrix2d reader for C++: value types over the C interface of reader.h. The handles
// are owned by RAII objects; no exception crosses into the library. Errors of the library come
// back as a status in the result; only the standard library's own allocation failures throw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "datamatrix2d/reader.h"

namespace datamatrix2d {

struct Options {
  unsigned shapes = DM2D_SHAPE_ALL;
  unsigned polarity = DM2D_POLARITY_BOTH;
  bool tryMirrored = true;
  unsigned stages = DM2D_STAGE_ALL;
  int maxSymbols = 0;  // 0: every symbol
  int timeoutMs = 0;   // 0: no budget
  bool imageIsSymbol = false;

  dm2d_options ToC() const {
    dm2d_options o;
    dm2d_options_init(&o);
    o.shapes = shapes;
    o.polarity = polarity;
    o.try_mirrored = tryMirrored ? 1 : 0;
    o.stages = stages;
    o.max_symbols = maxSymbols;
    o.timeout_ms = timeoutMs;
    o.image_is_symbol = imageIsSymbol ? 1 : 0;
    return o;
  }
};

struct Eci {
  std::uint32_t position = 0;
  std::uint32_t number = 0;
};

struct Symbol {
  std::vector<std::uint8_t> bytes;  // the message
  std::string text;                 // UTF-8
  int rows = 0;
  int columns = 0;
  std::array<std::array<double, 2>, 4> corners{};  // clockwise from the finder's corner
  std::array<double, 2> center{};
  double angleDegrees = 0.0;
  bool mirrored = false;
  bool inverted = false;
  unsigned stage = 0;
  int corrected = -1;
  bool structuredAppend = false;
  int saPosition = 0;
  int saCount = 0;
  int saFileId = 0;
  bool readerProgramming = false;
  bool gs1 = false;
  std::string identifier;
  std::vector<Eci> ecis;
  std::string gs1Text;  // empty unless GS1
};

struct Result {
  dm2d_status status = DM2D_STATUS_NOT_FOUND;
  std::vector<Symbol> symbols;
  bool ok() const { return status == DM2D_STATUS_OK; }
};

class Reader {
 public:
  explicit Reader(const Options& options = Options{}) {
    const dm2d_options o = options.ToC();
    dm2d_reader* handle = nullptr;
    status_ = dm2d_reader_new(&o, &handle);
    handle_.reset(handle);
  }

  // DM2D_STATUS_OK when the options were accepted; read() reports the same status otherwise.
  dm2d_status status() const { return status_; }

  // pixels holds the image's rows, stride bytes apart (0: the width), the last row at least
  // width bytes long.
  Result read(std::span<const std::uint8_t> pixels, int width, int height, int stride = 0) const {
    Result out;
    if (!handle_) {
      out.status = status_;
      return out;
    }
    const long long rowStep = stride == 0 ? width : stride;
    if (width <= 0 || height <= 0 || rowStep < width ||
        static_cast<long long>(pixels.size()) < (height - 1LL) * rowStep + width) {
      out.status = DM2D_STATUS_BAD_ARGUMENT;
      return out;
    }
    dm2d_result* raw = nullptr;
    out.status = dm2d_read(handle_.get(), pixels.data(), width, height, stride, &raw);
    const std::unique_ptr<dm2d_result, Free> result(raw);
    if (!result) {
      return out;
    }
    const std::size_t count = dm2d_result_count(result.get());
    out.symbols.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      out.symbols.push_back(Convert(*dm2d_result_symbol(result.get(), i)));
    }
    return out;
  }

 private:
  struct Free {
    void operator()(dm2d_reader* r) const { dm2d_reader_free(r); }
    void operator()(dm2d_result* r) const { dm2d_result_free(r); }
  };

  static Symbol Convert(const dm2d_symbol& s) {
    Symbol out;
    out.bytes.assign(s.bytes, s.bytes + s.length);
    out.text = s.text != nullptr ? s.text : "";
    out.rows = s.rows;
    out.columns = s.columns;
    for (int k = 0; k < 4; ++k) {
      out.corners[k] = {s.corners[k][0], s.corners[k][1]};
    }
    out.center = {s.center[0], s.center[1]};
    out.angleDegrees = s.angle_degrees;
    out.mirrored = s.mirrored != 0;
    out.inverted = s.inverted != 0;
    out.stage = s.stage;
    out.corrected = s.corrected;
    out.structuredAppend = s.structured_append != 0;
    out.saPosition = s.sa_position;
    out.saCount = s.sa_count;
    out.saFileId = s.sa_file_id;
    out.readerProgramming = s.reader_programming != 0;
    out.gs1 = s.gs1 != 0;
    out.identifier = s.identifier;
    for (std::size_t i = 0; i < s.eci_count; ++i) {
      out.ecis.push_back(Eci{s.ecis[i].position, s.ecis[i].number});
    }
    out.gs1Text = s.gs1_text != nullptr ? s.gs1_text : "";
    return out;
  }

  dm2d_status status_ = DM2D_STATUS_NO_MEMORY;
  std::unique_ptr<dm2d_reader, Free> handle_;
};

}  // namespace datamatrix2d
