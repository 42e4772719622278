// STAGE STILL TO COME: the mesh stage driver. Until it lands no candidate decodes here.
#include "mesh/mesh.h"

namespace dm {

int DecodeByMesh(MeshStage* /*stage*/) {
  return ERR_NOT_FOUND;
}

}  // namespace dm
