/*
 * Runs the located candidates through two readers in turn and hands back the first text that
 * decodes. The locator fills the candidate list and the edge map from the grey pixels, and the
 * tracing reader works from both. When it reads nothing, the candidates are repacked into a
 * MeshStage, the pixels are binarised in place and the mesh reader tries the same arms. The stage
 * is built, run and released by three separate functions, which the pipeline's second stage also
 * calls in that order.
 */
#include "plugin/driver.h"

#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "plugin/plugin.h"
#include "tracing/tracing.h"

namespace dm {

// Flattens each candidate into ten ints: armA in v[0..3], the second arm in v[4..7], the corner in
// v[8..9]. A first arm from (10, 50) to (10, 90) is stored as 10, 90, 10, 50. On failure the count
// is already set while the array is null, so the stage may then only be released.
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

// Overwrites the image with its binarised form before the mesh reader looks at it. Whoever still
// needs the grey values must copy them first.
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
}

int DecodeImage(uint8* pixels, int width, int height, int stride, char** text,
                std::uint32_t* length) {
  symbolSeen = 0;
  RecordArray list;
  if (!RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate)))) {
    return ERR_NO_MEMORY;
  }
  // The entry guarantees height * stride fits in an int.
  auto* edgeMap = static_cast<uint8*>(
      DmAlloc(static_cast<std::size_t>(height) * static_cast<std::size_t>(stride)));
  if (edgeMap == nullptr) {
    RecordArrayRelease(&list);
    return ERR_NO_MEMORY;
  }
  int status = LocateCandidates(pixels, width, height, stride, &list, edgeMap);
  if (status != OK) {
    RecordArrayRelease(&list);
    DmFree(edgeMap);
    return status;
  }
  const auto* candidates = static_cast<const SymbolCandidate*>(list.data);
  // Each stage tries the best few only: a crafted image can offer pairs by the thousand.
  const int share =
      list.count < MaxCandidates(width, height) ? list.count : MaxCandidates(width, height);
  if (DecodeByTracing(pixels, width, height, stride, edgeMap, candidates, share, text, length) ==
      OK) {
    RecordArrayRelease(&list);
    DmFree(edgeMap);
    symbolSeen = 1;
    return OK;
  }
#if defined(DM_FIRST_STAGE_ONLY)
  // Measurement build: shows what the first stage reads on its own.
  RecordArrayRelease(&list);
  DmFree(edgeMap);
  return ERR_NOT_FOUND;
#endif

  MeshStage stage{pixels, width, height, stride, nullptr, 0, nullptr, 0};
  status = BuildMeshCandidates(&stage, candidates, share);
  // The stage now holds its own copy of the arms, so the list can go. The candidates pointer
  // refers to the list's storage and must not be used below this line.
  RecordArrayRelease(&list);
  if (status != OK) {
    DmFree(edgeMap);
    ReleaseMeshStage(&stage);
    return ERR_NO_MEMORY;
  }
  status = RunMeshStage(&stage);
  if (status != OK) {
    DmFree(edgeMap);
    ReleaseMeshStage(&stage);
    return status;
  }
  *length = stage.textLength;
  *text = static_cast<char*>(DmAlloc(stage.textLength));
  if (*text == nullptr) {
    DmFree(edgeMap);
    ReleaseMeshStage(&stage);
    return ERR_NO_MEMORY;
  }
  if (stage.textLength > 0) {
    std::memcpy(*text, stage.text, stage.textLength);
  }
  DmFree(edgeMap);
  symbolSeen = 1;
  ReleaseMeshStage(&stage);
  return OK;
}

}  // namespace dm
