// The mesh stage's entry: its own candidate records, binarisation and the candidate loop.
#include "mesh/mesh.h"

#include <cstddef>

#include "foundation/alloc.h"

namespace dm {

int BuildMeshCandidates(MeshStage* stage, const SymbolCandidate* candidates, int count) {
  stage->candidateCount = count;
  stage->candidates = static_cast<MeshCandidate*>(
      DmAllocZeroed(static_cast<std::size_t>(count > 0 ? count : 0), sizeof(MeshCandidate)));
  if (stage->candidates == nullptr) {
    return ERR_NO_MEMORY;
  }
  for (int k = 0; k < count; ++k) {
    const SymbolCandidate& c = candidates[k];
    std::int32_t* m = stage->candidates[k].v;
    // armA is firstArm reversed, so that both arms run from the corner's side outwards.
    m[0] = c.firstArm.x2;
    m[1] = c.firstArm.y2;
    m[2] = c.firstArm.x1;
    m[3] = c.firstArm.y1;
    m[4] = c.secondArm.x1;
    m[5] = c.secondArm.y1;
    m[6] = c.secondArm.x2;
    m[7] = c.secondArm.y2;
    m[8] = c.corner.x;
    m[9] = c.corner.y;
  }
  return OK;
}

int RunMeshStage(MeshStage* stage) {
  const int status =
      BinarizeStageImage(GrayView{stage->pixels, stage->width, stage->height, stage->stride});
  if (status != OK) {
    return status;
  }
  return DecodeByMesh(stage);
}

void ReleaseMeshStage(MeshStage* stage) {
  DmFree(stage->text);
  stage->text = nullptr;
  DmFree(stage->candidates);
  stage->candidates = nullptr;
  DmFree(stage->modules);
  stage->modules = nullptr;
}

}  // namespace dm
