// The per-candidate context of the mesh stage: the image, the candidate's L, the mesh fitted over
// it, the node grid and the region sizes worth sampling. One lives on the stage's stack for each
// candidate; nothing in it carries over to the next.
#pragma once

#include <cstdint>

#include "foundation/geometry.h"
#include "mesh/mesh.h"
#include "mesh/mesh_record.h"

namespace dm {

// Nodes are held for the largest mesh, 6 x 6 regions: 7 x 7 crossings.
constexpr int NODE_GRID_SIDE = MESH_MAX_REGIONS + 1;
constexpr int NODE_GRID_COUNT = NODE_GRID_SIDE * NODE_GRID_SIDE;
// At most three region sizes are tried per candidate.
constexpr int SIZE_LIST_CAPACITY = 3;
// The stage's work budget, in whole images: it tries no further candidate once the pixels its
// candidates' scans have read sum to more than this many times the image's pixels. See
// DecodeByMeshWith.
constexpr int MESH_STAGE_WORK_IMAGES = 8;

struct MeshContext {
  Mesh* mesh;  // owned; null until the outline is fitted
  const uint8* pixels;
  int width;
  int height;
  int stride;
  CandidateBlock block;          // arm A, arm B, corner, spare: the candidate's eleven ints
  Point nodes[NODE_GRID_COUNT];  // node (i, j) at i * 7 + j; (-1, -1) when missing
  std::int32_t sizeList[SIZE_LIST_CAPACITY];
  std::int32_t regionsPerSide;    // 1, 2, 4 or 6 once the outline is fitted, 0 before
  std::int32_t modulesPerRegion;  // measured modules per side / regionsPerSide
  std::int32_t sizeCount;         // valid entries of sizeList
  std::int64_t* sampled;          // where given, takes the count of pixels the scans read
};

// No mesh, the image and the candidate's eleven ints copied, regionsPerSide 0, nothing counting
// the pixels read. The remaining fields are cleared too, so that nothing of an earlier candidate
// can show through.
void InitMeshContext(MeshContext* context, const uint8* pixels, int width, int height, int stride,
                     const MeshCandidate* candidate);

// Destroys the context's mesh, if any, and leaves none.
void ReleaseMesh(MeshContext* context);

}  // namespace dm
