// STAGE STILL TO COME: the edge-traced sampler. Until it lands no candidate decodes here.
#include "tracing/tracing.h"

namespace dm {

int DecodeByTracing(const uint8* /*pixels*/, int /*width*/, int /*height*/, int /*stride*/,
                    const uint8* /*edgeMap*/, const SymbolCandidate* /*candidates*/, int /*count*/,
                    char** /*text*/, std::uint32_t* /*length*/) {
  return ERR_NOT_FOUND;
}

}  // namespace dm
