// STAGE STILL TO COME: the mesh sampler. Until it lands the binarisation leaves the image as it
// is and no candidate decodes here.
#include "mesh/mesh.h"

namespace dm {

int BinarizeStageImage(GrayView view) {
  if (view.pixels == nullptr || view.width < 16 || view.height < 16) {
    return ERR_BAD_ARG;
  }
  return OK;
}

int DecodeByMesh(MeshStage* /*stage*/) { return ERR_NOT_FOUND; }

}  // namespace dm
