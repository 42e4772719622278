#include "plugin/driver.h"

#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "mesh/mesh.h"
#include "plugin/plugin.h"
#include "tracing/tracing.h"

namespace dm {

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
