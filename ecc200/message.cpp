/*
 * Turns a module matrix, or a codeword stream that is already corrected, into a SymbolMessage that
 * owns its text and its list of ECI markers. The matrix path checks its input, tries the candidate
 * sizes in turn and passes the corrected codewords of each to the stream path. That path allocates
 * working buffers, runs the encodation decoder, optionally doubles backslashes, and then hands the
 * buffers to the record. Both entry points overwrite the record without freeing it, so a filled
 * one must go through ReleaseSymbolMessage before it is used again.
 */
#include "ecc200/message.h"

#include <cstddef>
#include <cstring>

#include "ecc200/pipeline.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"

namespace dm {
namespace {

StructuredAppendInfo AppendInfo(const EncodationMeaning& m) {
  StructuredAppendInfo info{};
  if (!m.structuredAppend) {
    return info;
  }
  info.present = true;
  // An indicator of 0x2B gives position 2 + 1 = 3 and count 17 - 11 = 6, the third symbol of six.
  const int indicator = m.appendCodewords[0];
  info.position = (indicator >> 4) + 1;
  info.count = 17 - (indicator & 0x0F);
  info.fileId1 = m.appendCodewords[1];
  info.fileId2 = m.appendCodewords[2];
  // The numbers above are filled in even when this is false, so a caller has to test `valid`
  // before relying on them.
  info.valid = m.appendComplete && info.count >= 2 && info.count <= 16 &&
               info.position <= info.count && info.fileId1 >= 1 && info.fileId1 <= 254 &&
               info.fileId2 >= 1 && info.fileId2 <= 254;
  return info;
}

// The AIM identifier's modifier: 1 plain, 2 GS1 (FNC1 first), 3 an AIM application (FNC1
// second), each plus 3 when the data follows the ECI protocol.
void SetSymbologyId(SymbolMessage* out) {
  int modifier = out->fnc1 == FNC1_FIRST ? 2 : out->fnc1 == FNC1_SECOND ? 3 : 1;
  if (out->eciCount > 0) {
    modifier += 3;
  }
  out->symbologyId[0] = ']';
  out->symbologyId[1] = 'd';
  out->symbologyId[2] = static_cast<char>('0' + modifier);
  out->symbologyId[3] = '\0';
}

// Doubles each data backslash in place of the text, which the caller sized for it, and moves
// the markers along.
void DoubleBackslashes(uint8* bytes, std::uint32_t* length, EciMark* ecis, int eciCount) {
  // The first pass only counts, stepping over whole markers so that their own backslashes are not
  // doubled.
  std::uint32_t extra = 0;
  int mark = 0;
  for (std::uint32_t i = 0; i < *length;) {
    if (mark < eciCount && i == ecis[mark].position) {
      i += ecis[mark].markerLength;
      ++mark;
    } else {
      extra += bytes[i] == '\\' ? 1 : 0;
      ++i;
    }
  }
  if (extra == 0) {
    return;
  }
  // From the end, so that each byte moves before anything overwrites it.
  std::uint32_t to = *length + extra;
  bytes[to] = 0;
  mark = eciCount - 1;
  for (std::uint32_t i = *length; i-- > 0;) {
    // Markers are met last to first, and a position is rewritten only once its backslash has
    // moved, so this test still compares old offsets with old offsets.
    const bool inMarker =
        mark >= 0 && i >= ecis[mark].position && i < ecis[mark].position + ecis[mark].markerLength;
    bytes[--to] = bytes[i];
    if (inMarker) {
      if (i == ecis[mark].position) {
        ecis[mark].position = to;
        --mark;
      }
    } else if (bytes[i] == '\\') {
      bytes[--to] = '\\';
    }
  }
  *length += extra;
}

}  // namespace

int DecodeCodewordsDetailed(const uint8* codewords, int available, int n,
                            const DecodeOptions* options, SymbolMessage* out) {
  if (out == nullptr) {
    return ERR_SYM_ALLOC;
  }
  *out = SymbolMessage{};
  if (codewords == nullptr || n < 0 || available < n) {
    return ERR_SYM_ALLOC;
  }
  const int rendering = options == nullptr ? RENDER_MESSAGE : options->rendering;
  const bool doubling = options != nullptr && options->doubleBackslashes;
  // Doubling at most doubles the text.
  const int capacity = (TEXT_BYTES_PER_CODEWORD * n + TEXT_EXTRA_BYTES) * (doubling ? 2 : 1);
  const int eciCapacity = (n + 1) / 2 + 1;
  auto* bytes = static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(capacity)));
  auto* ecis =
      static_cast<EciMark*>(DmAlloc(static_cast<std::size_t>(eciCapacity) * sizeof(EciMark)));
  // One allocation may succeed without the other, so both pointers are released.
  if (bytes == nullptr || ecis == nullptr) {
    DmFree(bytes);
    DmFree(ecis);
    return ERR_SYM_ALLOC;
  }
  EncodationMeaning meaning{};
  meaning.ecis = ecis;
  meaning.eciCapacity = eciCapacity;
  std::uint32_t length = 0;
  const int status =
      DecodeDataCodewordsAs(bytes, capacity, &length, codewords, available, n, rendering, &meaning);
  if (status != 0) {
    DmFree(bytes);
    DmFree(ecis);
    return status;
  }
  // Runs before `length` is copied to the record, because doubling changes it along with the
  // marker positions.
  if (doubling && meaning.eciCount > 0) {
    DoubleBackslashes(bytes, &length, ecis, meaning.eciCount);
    out->backslashesDoubled = true;
  }
  out->bytes = bytes;
  out->length = length;
  out->rendering = rendering;
  out->padPresent = meaning.padPresent;
  if (meaning.eciCount > 0) {
    out->ecis = ecis;
    out->eciCount = meaning.eciCount;
  } else {
    DmFree(ecis);
  }
  out->structuredAppend = AppendInfo(meaning);
  out->readerProgramming = meaning.readerProgramming;
  out->macro = meaning.macro;
  out->fnc1 = meaning.fnc1;
  // Reads fnc1 and eciCount from the record, so it has to follow their assignment.
  SetSymbologyId(out);
  return 0;
}

int DecodeSymbolDetailed(const ModuleMatrix* matrix, const DecodeOptions* options,
                         SymbolMessage* out) {
  if (out != nullptr) {
    *out = SymbolMessage{};
  }
  if (matrix == nullptr || out == nullptr) {
    return ERR_SYM_ALLOC;
  }
  if (matrix->magic != MODULE_MATRIX_MAGIC) {
    return ERR_BAD_MAGIC;
  }
  if (matrix->symbology != 32 && matrix->symbology != 33) {
    return ERR_SYM_SYMBOLOGY;
  }
  if (matrix->modules == nullptr) {
    return ERR_SYM_ALLOC;
  }
  // The sizes in the order, and with the same fallback, that DecodeSymbol reads them.
  SymbolSize sizes[2];
  const int count = SizesToTry(matrix->rows, matrix->columns, sizes);
  // Starting from an error makes an empty size list, or sizes that all fail to read, end as a
  // failure.
  int status = ERR_SYM_DECODE;
  int corrected = 0;
  for (int i = 0; i < count && status != 0; ++i) {
    uint8* codewords = nullptr;
    if (ReadCorrectedCodewords(matrix->modules, &sizes[i], &codewords, &corrected) != 0) {
      continue;
    }
    status = DecodeCodewordsDetailed(codewords, TotalCodewords(sizes[i]), sizes[i].dataCodewords,
                                     options, out);
    DmFree(codewords);
  }
  if (status != 0) {
    return ERR_SYM_DECODE;
  }
  // Set only now because DecodeCodewordsDetailed clears the record. The loop stops at the first
  // success, so `corrected` belongs to the size that decoded.
  out->correctedCodewords = corrected;
  out->rows = matrix->rows;
  out->columns = matrix->columns;
  return 0;
}

void ReleaseSymbolMessage(SymbolMessage* message) {
  if (message == nullptr) {
    return;
  }
  DmFree(message->bytes);
  DmFree(message->ecis);
  *message = SymbolMessage{};
}

}  // namespace dm
