// STAGE STILL TO COME: the edge-segment locator. Until it lands no image yields a candidate,
// so every accepted image ends with ERR_NOT_FOUND right after location.
#include "locator/locator.h"

namespace dm {

int LocateCandidates(const uint8* pixels, int /*width*/, int /*height*/, int /*stride*/,
                     RecordArray* /*candidates*/, uint8* /*edgeMap*/) {
  if (pixels == nullptr) {
    return ERR_BAD_ARG;
  }
  return ERR_NOT_FOUND;
}

}  // namespace dm
