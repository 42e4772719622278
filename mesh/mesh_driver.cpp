#include "mesh/mesh_driver.h"

#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "mesh/modulegrid.h"
#include "mesh/nodes.h"
#include "mesh/outline.h"

namespace dm {

namespace {

constexpr std::int32_t MODULE_MATRIX_VERSION = 2;
constexpr std::int32_t DATA_MATRIX_SYMBOLOGY = 33;

}  // namespace

void InitMeshContext(MeshContext* context, const uint8* pixels, int width, int height, int stride,
                     const MeshCandidate* candidate) {
  *context = MeshContext{};
  context->mesh = nullptr;
  context->pixels = pixels;
  context->width = width;
  context->height = height;
  context->stride = stride;
  const std::int32_t* v = candidate->v;
  context->block.armA = Segment{v[0], v[1], v[2], v[3]};
  context->block.armB = Segment{v[4], v[5], v[6], v[7]};
  context->block.corner = Point{v[8], v[9]};
  context->block.spare = v[10];
  context->regionsPerSide = 0;
  context->sampled = nullptr;
}

void ReleaseMesh(MeshContext* context) {
  if (context->mesh != nullptr) {
    DestroyMesh(context->mesh);
    context->mesh = nullptr;
  }
}

int FitCandidateMesh(MeshContext* context) {
  if (!FitOutline(context) || context->mesh == nullptr) {
    return ERR_NOT_FOUND;
  }
  const int r = context->regionsPerSide;
  for (int row = 0; row < r; ++row) {
    for (int column = 0; column < r; ++column) {
      FitRegion(context, row, column);
    }
  }
  const int status = ComputeNodes(context);
  if (status != OK) {
    return status;
  }
  return BuildSizeList(context, VoteRegionSize(context->mesh)) > 0 ? OK : ERR_NOT_FOUND;
}

int DecodeModuleGrid(MeshStage* stage, const uint8* modules, int side) {
  const ModuleMatrix matrix{
      MODULE_MATRIX_MAGIC, MODULE_MATRIX_VERSION, DATA_MATRIX_SYMBOLOGY, side, side, modules};
  return DecodeSymbol(&matrix, &stage->text, &stage->textLength);
}

int DecodeByMeshWith(MeshStage* stage, const MeshStageSteps* steps) {
  if (stage == nullptr || stage->candidates == nullptr) {
    return ERR_NOT_FOUND;
  }
  // A crafted image (a checkerboard, Ls nested in Ls) offers candidates by the hundred on each
  // of which the border searches walk and look back over long lines; capped in number as they
  // are, they would still cost the image's pixels many times over. Once the pixels the scans
  // have read sum past MESH_STAGE_WORK_IMAGES images no further candidate is tried, which keeps
  // the stage linear in the pixels whatever the image (what a candidate does beside its scans,
  // the sampling of at most three grids, is bounded by the largest symbol). On real images the
  // candidates tried before the one that decodes stay far below that.
  const std::int64_t budget = std::int64_t{MESH_STAGE_WORK_IMAGES} *
                              static_cast<std::int64_t>(stage->width) * stage->height;
  std::int64_t sampled = 0;
  for (int k = 0; k < stage->candidateCount && sampled <= budget; ++k) {
    MeshContext context;
    InitMeshContext(&context, stage->pixels, stage->width, stage->height, stage->stride,
                    &stage->candidates[k]);
    context.sampled = &sampled;
    if (steps->fitCandidateMesh(&context) == OK) {
      for (int index = 0; index < context.sizeCount && index < SIZE_LIST_CAPACITY; ++index) {
        uint8* modules = nullptr;
        int side = 0;
        if (steps->extractModuleGrid(&context, index, &modules, &side) != OK) {
          continue;
        }
        const int status = steps->decodeModuleGrid(stage, modules, side);
        if (status != OK) {
          DmFree(modules);
        } else {
          DmFree(stage->modules);
          stage->modules = modules;
          // Node (i, j) is the crossing of row line i (0 along arm B) and column line j (0
          // along arm A): the finder's corner, then the top of arm A, the far corner and the
          // end of arm B.
          const int r = context.regionsPerSide;
          stage->side = side;
          stage->corners[0] = context.nodes[0];
          stage->corners[1] = context.nodes[r * NODE_GRID_SIDE];
          stage->corners[2] = context.nodes[r * NODE_GRID_SIDE + r];
          stage->corners[3] = context.nodes[r];
          ReleaseMesh(&context);
          return OK;
        }
      }
      if (stage->outlines != nullptr && stage->outlineCount < stage->outlineCapacity) {
        // The same corners as a decoded symbol's, for a later reading of this outline.
        const int r = context.regionsPerSide;
        Point* corners = stage->outlines + 4 * stage->outlineCount++;
        corners[0] = context.nodes[0];
        corners[1] = context.nodes[r * NODE_GRID_SIDE];
        corners[2] = context.nodes[r * NODE_GRID_SIDE + r];
        corners[3] = context.nodes[r];
      }
    }
    ReleaseMesh(&context);
  }
  return ERR_NOT_FOUND;
}

int DecodeByMesh(MeshStage* stage) {
  static const MeshStageSteps steps{FitCandidateMesh, ExtractModuleGrid, DecodeModuleGrid};
  return DecodeByMeshWith(stage, &steps);
}

}  // namespace dm
