// Fuzzes the symbol decoder. The first byte picks a size (of the 30) and a mode, or from 240 up
// the next byte one of the 18 extended rectangles and mode 0 or 1; the rest is
//   mode 0: module bits of a matrix of that size,
//   mode 1: data codewords, encoded into a valid symbol of that size, then damaged at the
//           stream positions named by the first few bytes,
//   mode 2: data codewords handed straight to the encodation decoder in an array no longer
//           than the data, in both renderings and with doubled backslashes, the
//           text then converted to UTF-8 and GS1 HRI,
//   mode 3: a matrix of any dimensions (two bytes) with module bits from the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ecc200/encodation.h"
#include "ecc200/message.h"
#include "ecc200/message_text.h"
#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"

namespace {

void Decode(int rows, int columns, const std::vector<std::uint8_t>& cells) {
  const dm::ModuleMatrix matrix{dm::MODULE_MATRIX_MAGIC, 2, 33, rows, columns, cells.data()};
  char* text = nullptr;
  std::uint32_t length = 0;
  const int status = dm::DecodeSymbol(&matrix, &text, &length);
  if (status == 0) {
    if (text == nullptr || text[length] != '\0') {
      __builtin_trap();
    }
  }
  // The detailed decode agrees with the plain one, bytes and outcome.
  dm::SymbolMessage message{};
  const int detailed = dm::DecodeSymbolDetailed(&matrix, nullptr, &message);
  if ((detailed == 0) != (status == 0) ||
      (status == 0 &&
       (message.length != length || std::memcmp(message.bytes, text, length + 1) != 0))) {
    __builtin_trap();
  }
  dm::ReleaseSymbolMessage(&message);
  dm::DmFree(text);
}

std::vector<std::uint8_t> Bits(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::uint8_t> cells(count, 0);
  for (std::size_t i = 0; i < count && i / 8 < size; ++i) {
    cells[i] = (data[i / 8] >> (i % 8)) & 1;
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  static const auto sizes = [] {
    auto all = dm::testkit::AllSymbolSizes();
    const auto extended = dm::testkit::ExtendedRectangleSizes();
    all.insert(all.end(), extended.begin(), extended.end());
    return all;
  }();
  int pick = data[0] % 30;
  int mode = data[0] / 30 % 4;
  const std::uint8_t* rest = data + 1;
  std::size_t restSize = size - 1;
  if (data[0] >= 240) {
    // The extended rectangles: the next byte picks one of the 18 and mode 0 or 1.
    if (restSize < 1) {
      return 0;
    }
    pick = 30 + rest[0] % 18;
    mode = rest[0] / 18 % 2;
    ++rest;
    --restSize;
  }
  const auto [rows, columns] = sizes[pick];
  switch (mode) {
    case 0:
      Decode(rows, columns, Bits(rest, restSize, static_cast<std::size_t>(rows) * columns));
      break;
    case 1: {
      if (restSize < 1) {
        return 0;
      }
      const int errors = rest[0] % 8;
      const int capacity = dm::testkit::SymbolDataCodewords(rows, columns);
      const int total = dm::testkit::SymbolTotalCodewords(rows, columns);
      std::vector<int> positions;
      std::size_t at = 1;
      for (int e = 0; e < errors && at + 1 < restSize; ++e, at += 2) {
        positions.push_back((rest[at] * 256 + rest[at + 1]) % total);
      }
      std::vector<std::uint8_t> stream(rest + at, rest + restSize);
      if (static_cast<int>(stream.size()) > capacity) {
        stream.resize(capacity);
      }
      dm::testkit::Modules m;
      if (dm::testkit::EncodeSymbol(stream, rows, columns, &m) &&
          dm::testkit::CorruptCodewords(&m, positions)) {
        Decode(m.rows, m.columns, m.cells);
      }
      break;
    }
    case 2: {
      const int n = static_cast<int>(restSize > 1558 ? 1558 : restSize);
      // Exactly as long as the data, so any read past it is caught.
      auto* codewords = static_cast<std::uint8_t*>(std::malloc(n > 0 ? n : 1));
      std::memcpy(codewords, rest, n);
      std::vector<std::uint8_t> text(dm::TEXT_BYTES_PER_CODEWORD * n + dm::TEXT_EXTRA_BYTES);
      std::uint32_t length = 0;
      dm::DecodeDataCodewords(text.data(), static_cast<int>(text.size()), &length, codewords, n, n);
      for (int variant = 0; variant < 3; ++variant) {
        const dm::DecodeOptions options{variant == 1 ? dm::RENDER_HOST : dm::RENDER_MESSAGE,
                                        variant == 2};
        dm::SymbolMessage message{};
        if (dm::DecodeCodewordsDetailed(codewords, n, n, &options, &message) == 0) {
          // Within the capacities the functions state.
          std::vector<char> out(dm::Utf8Capacity(message.length) + message.length);
          if (!dm::MessageToUtf8(message.bytes, message.length, message.ecis, message.eciCount,
                                 out.data(), dm::Utf8Capacity(message.length), nullptr, nullptr,
                                 message.backslashesDoubled) ||
              (dm::Gs1HumanReadable(message.bytes, message.length, out.data(),
                                    2 * message.length + 1, nullptr) &&
               std::strlen(out.data()) > 2 * message.length)) {
            __builtin_trap();
          }
          dm::ReleaseSymbolMessage(&message);
        }
      }
      std::free(codewords);
      break;
    }
    default: {
      if (restSize < 2) {
        return 0;
      }
      const int r = rest[0] + 1;
      const int c = rest[1] + 1;
      Decode(r, c, Bits(rest + 2, restSize - 2, static_cast<std::size_t>(r) * c));
      break;
    }
  }
  return 0;
}
