#include "ecc200/symbol_decoder.h"

#include <cstddef>
#include <cstring>

#include "ecc200/encodation.h"
#include "ecc200/pipeline.h"
#include "ecc200/placement.h"
#include "ecc200/reed_solomon.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"

namespace dm {
namespace {

void Reverse(uint8* bytes, int count) {
  for (int i = 0, j = count - 1; i < j; ++i, --j) {
    const uint8 t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  }
}

// Corrects every interleaved block of the reversed codeword array in place. Each block must
// survive a second correction unchanged, which catches miscorrections.
int CorrectBlocks(uint8* codewords, const SymbolSize& size) {
  const int blocks = size.blockCount;
  const int e = BlockErrorCodewords(size);
  for (int i = 0; i < blocks; ++i) {
    const int d = BlockDataCodewords(size, i);
    const int n = d + e;
    auto* block = static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(n)));
    if (block == nullptr) {
      return ERR_SYM_ALLOC;
    }
    for (int m = 0; m < n; ++m) {
      block[m] = codewords[i + m * blocks];
    }
    bool clean = false;
    BlockSyndromes after;
    if (CorrectBlock(block, n, d, &clean, &after) != 0) {
      DmFree(block);
      return ERR_SYM_ECC;
    }
    // The copy is taken even for a clean block, so that every decode makes the same allocations
    // whatever the errors, and a failing allocation is met at the same point.
    auto* copy = static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(n)));
    if (copy == nullptr) {
      DmFree(block);
      return ERR_SYM_ALLOC;
    }
    // A block whose syndromes were all zero is untouched and would be found clean again. The
    // second correction starts from the syndromes of the corrected block that the first one
    // worked out: a sound correction leaves them all zero, and the block is found clean at once.
    bool stable = clean;
    if (!stable) {
      std::memcpy(copy, block, static_cast<std::size_t>(n));
      stable = CorrectBlockFrom(block, n, d, after) == 0 &&
               std::memcmp(copy, block, static_cast<std::size_t>(n)) == 0;
    }
    DmFree(copy);
    if (!stable) {
      DmFree(block);
      return ERR_SYM_ECC;
    }
    for (int m = 0; m < n; ++m) {
      codewords[i + m * blocks] = block[m];
    }
    DmFree(block);
  }
  return 0;
}

int RunPipeline(char** text, std::uint32_t* length, const uint8* modules, const SymbolSize& size) {
  const ModuleExtent mapping = MappingMatrixSize(size);
  auto* matrix = static_cast<uint8*>(
      DmAlloc(static_cast<std::size_t>(mapping.rows) * static_cast<std::size_t>(mapping.columns)));
  if (matrix == nullptr) {
    return ERR_SYM_ALLOC;
  }
  StripFinderPatterns(modules, matrix, size);
  const int total = TotalCodewords(size);
  auto* codewords = static_cast<uint8*>(DmAllocZeroed(static_cast<std::size_t>(total), 1));
  if (codewords == nullptr) {
    DmFree(matrix);
    return ERR_SYM_ALLOC;
  }
  const int read = ReadCodewords(matrix, codewords, total, mapping.rows, mapping.columns);
  DmFree(matrix);
  if (read != 0) {
    DmFree(codewords);
    return read;
  }
  // Reversed, each gathered block lists its codewords lowest power of x first.
  Reverse(codewords, total);
  const int corrected = CorrectBlocks(codewords, size);
  if (corrected != 0) {
    DmFree(codewords);
    return corrected;
  }
  Reverse(codewords, total);

  const int capacity = TEXT_BYTES_PER_CODEWORD * size.dataCodewords + TEXT_EXTRA_BYTES;
  auto* buffer = static_cast<uint8*>(DmAlloc(static_cast<std::size_t>(capacity)));
  *text = reinterpret_cast<char*>(buffer);
  if (buffer == nullptr) {
    DmFree(codewords);
    return ERR_SYM_ALLOC;
  }
  const int status =
      DecodeDataCodewords(buffer, capacity, length, codewords, total, size.dataCodewords);
  if (status != 0) {
    DmFree(buffer);
    *text = nullptr;
  }
  DmFree(codewords);
  return status;
}

}  // namespace

int SizesToTry(int rows, int columns, SymbolSize sizes[2]) {
  int count = 0;
  SymbolSize size{};
  const bool matched = LookupSymbolSize(rows, columns, &size) == 0;
  if (matched) {
    sizes[count++] = size;
  }
  // An extended rectangle is read by its exact dimensions, and only once the match by product
  // has had its turn and failed: 8 x 96 and 12 x 64 have the product of 16 x 48, and every matrix
  // the 30 sizes read is still read as one of them.
  SymbolSize extended{};
  if (LookupSymbolSizeByDims(rows, columns, &extended) == 0 &&
      !(matched && extended.rows == size.rows && extended.columns == size.columns)) {
    sizes[count++] = extended;
  }
  return count;
}

int DecodeModules(char** text, std::uint32_t* length, const uint8* modules, int rows, int columns) {
  if (modules == nullptr || text == nullptr) {
    return ERR_SYM_ALLOC;
  }
  SymbolSize sizes[2];
  const int count = SizesToTry(rows, columns, sizes);
  for (int i = 0; i < count; ++i) {
    if (RunPipeline(text, length, modules, sizes[i]) == 0) {
      return 0;
    }
  }
  return ERR_SYM_DECODE;
}

int DecodeSymbol(const ModuleMatrix* matrix, char** text, std::uint32_t* length) {
  if (matrix == nullptr || text == nullptr) {
    return ERR_SYM_ALLOC;
  }
  if (matrix->magic != MODULE_MATRIX_MAGIC) {
    return ERR_BAD_MAGIC;
  }
  if (matrix->symbology != 32 && matrix->symbology != 33) {
    return ERR_SYM_SYMBOLOGY;
  }
  return DecodeModules(text, length, matrix->modules, matrix->rows, matrix->columns);
}

int ReadCorrectedCodewords(const uint8* modules, const SymbolSize* size, uint8** codewords,
                           int* correctedCodewords) {
  *codewords = nullptr;
  *correctedCodewords = 0;
  const ModuleExtent mapping = MappingMatrixSize(*size);
  auto* matrix = static_cast<uint8*>(
      DmAlloc(static_cast<std::size_t>(mapping.rows) * static_cast<std::size_t>(mapping.columns)));
  if (matrix == nullptr) {
    return ERR_SYM_ALLOC;
  }
  StripFinderPatterns(modules, matrix, *size);
  const int total = TotalCodewords(*size);
  // One block: the stream as read, then the same stream corrected.
  auto* both = static_cast<uint8*>(DmAllocZeroed(static_cast<std::size_t>(total), 2));
  if (both == nullptr) {
    DmFree(matrix);
    return ERR_SYM_ALLOC;
  }
  uint8* const stream = both + total;
  const int read = ReadCodewords(matrix, stream, total, mapping.rows, mapping.columns);
  DmFree(matrix);
  if (read != 0) {
    DmFree(both);
    return read;
  }
  std::memcpy(both, stream, static_cast<std::size_t>(total));
  Reverse(stream, total);
  const int corrected = CorrectBlocks(stream, *size);
  if (corrected != 0) {
    DmFree(both);
    return corrected;
  }
  Reverse(stream, total);
  int changed = 0;
  for (int i = 0; i < total; ++i) {
    changed += both[i] != stream[i] ? 1 : 0;
  }
  std::memmove(both, stream, static_cast<std::size_t>(total));
  *codewords = both;
  *correctedCodewords = changed;
  return 0;
}

}  // namespace dm
