// STAGE STILL TO COME: the decoding pipeline lands with the symbol decoder. Until then every
// matrix is refused, so no caller can mistake this for a working decoder.
#include "ecc200/symbol_decoder.h"

namespace dm {

int DecodeSymbol(const ModuleMatrix* matrix, char** text, std::uint32_t* /*length*/) {
  if (matrix == nullptr || text == nullptr) {
    return ERR_SYM_ALLOC;
  }
  return ERR_SYM_DECODE;
}

}  // namespace dm
