#include "plugin/driver.h"

#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#if defined(DM_CONTOUR_STAGE)
#include "contour/contour.h"
#endif
#include "plugin/plugin.h"
#include "tracing/tracing.h"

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

#if defined(DM_CONTOUR_STAGE)
namespace {

// The grey image for the contour stage, copied before the second stage binarises the caller's
// pixels; null when there is no memory for it, and the third stage is then skipped.
uint8* CopyGreyForContours(const uint8* pixels, int width, int height, int stride) {
  auto* grey = static_cast<uint8*>(
      DmAlloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)));
  if (grey == nullptr) {
    return nullptr;
  }
  for (int y = 0; y < height; ++y) {
    std::memcpy(grey + static_cast<std::size_t>(y) * width,
                pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width));
  }
  return grey;
}

// The third stage on the grey copy, which it frees: OK with the first symbol's text.
int RunContourStage(uint8* grey, int width, int height, char** text, std::uint32_t* length) {
  if (grey == nullptr) {
    return ERR_NOT_FOUND;
  }
  ContourSymbol symbol;
  int count = 0;
  const int status = DecodeByContours(GrayView{grey, width, height, width}, 1, &symbol, &count);
  DmFree(grey);
  if (status != OK || count < 1) {
    return ERR_NOT_FOUND;
  }
  *text = symbol.text;
  *length = symbol.length;
  return OK;
}

}  // namespace
#endif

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
  if (DecodeByTracing(pixels, width, height, stride, edgeMap, candidates, list.count, text,
                      length) == OK) {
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
  status = BuildMeshCandidates(&stage, candidates, list.count);
  RecordArrayRelease(&list);
  if (status != OK) {
    DmFree(edgeMap);
    ReleaseMeshStage(&stage);
    return ERR_NO_MEMORY;
  }
#if defined(DM_CONTOUR_STAGE)
  uint8* grey = CopyGreyForContours(pixels, width, height, stride);
#endif
  status = RunMeshStage(&stage);
  if (status != OK) {
    DmFree(edgeMap);
    ReleaseMeshStage(&stage);
#if defined(DM_CONTOUR_STAGE)
    if (RunContourStage(grey, width, height, text, length) == OK) {
      symbolSeen = 1;
      return OK;
    }
#endif
    return status;
  }
#if defined(DM_CONTOUR_STAGE)
  DmFree(grey);
#endif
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
