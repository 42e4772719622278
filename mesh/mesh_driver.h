// The per-candidate steps of the mesh stage driver.
#pragma once

#include "mesh/context.h"
#include "mesh/mesh.h"

namespace dm {

// Outline, regions, nodes and size list. 0 with sizeCount >= 1, or ERR_NOT_FOUND.
int FitCandidateMesh(MeshContext* context);
// Hands a side x side module buffer to the symbol decoder as a Data Matrix module matrix; the
// decoder's status, 0 when it decoded (the stage's text and textLength then hold the result).
int DecodeModuleGrid(MeshStage* stage, const uint8* modules, int side);

// The three steps DecodeByMesh runs per candidate and size. DecodeByMesh uses the real ones;
// DecodeByMeshWith lets the loop's order and bookkeeping be checked with stand-ins.
struct MeshStageSteps {
  int (*fitCandidateMesh)(MeshContext* context);
  int (*extractModuleGrid)(const MeshContext* context, int index, uint8** modules, int* side);
  int (*decodeModuleGrid)(MeshStage* stage, const uint8* modules, int side);
};
int DecodeByMeshWith(MeshStage* stage, const MeshStageSteps* steps);

}  // namespace dm
