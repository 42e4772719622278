// STAGE STILL TO COME: the tiled binarisation. Until it lands the image is left as it is.
#include "mesh/mesh.h"

namespace dm {

int BinarizeStageImage(GrayView view) {
  if (view.pixels == nullptr || view.width < 16 || view.height < 16) {
    return ERR_BAD_ARG;
  }
  return OK;
}

}  // namespace dm
