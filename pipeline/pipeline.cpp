#include "pipeline/pipeline.h"

#include <cstddef>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "locator/locator.h"
#include "mesh/mesh.h"
#include "tracing/tracing.h"

namespace dm {

namespace {

bool Expired(const PipelineOptions& options, PipelineOutput* out) {
  if (options.expired != nullptr && options.expired(options.expiredContext)) {
    out->expired = true;
  }
  return out->expired;
}

// Appends a symbol to the output; its blocks are the output's (or freed) afterwards.
int AppendSymbol(PipelineOutput* out, PipelineSymbol* symbol) {
  auto* grown = static_cast<PipelineSymbol*>(
      DmAlloc(static_cast<std::size_t>(out->count + 1) * sizeof(PipelineSymbol)));
  if (grown == nullptr) {
    ReleaseSymbolMessage(&symbol->message);
    return ERR_NO_MEMORY;
  }
  if (out->count > 0) {
    std::memcpy(grown, out->symbols, static_cast<std::size_t>(out->count) * sizeof(PipelineSymbol));
  }
  DmFree(out->symbols);
  out->symbols = grown;
  out->symbols[out->count] = *symbol;
  out->count += 1;
  return OK;
}

// A stage's reading becomes the output's next symbol: the module matrix it decoded is decoded
// again in the chosen rendering and with its meaning. The stage's text and modules are freed.
int AddSymbol(PipelineOutput* out, const PipelineOptions& options, char* text, std::uint32_t length,
              uint8* modules, int rows, int columns, PipelineSymbol* symbol) {
  constexpr std::int32_t kModuleMatrixVersion = 2;
  constexpr std::int32_t kDataMatrix = 33;
  const ModuleMatrix matrix{
      MODULE_MATRIX_MAGIC, kModuleMatrixVersion, kDataMatrix, rows, columns, modules};
  const DecodeOptions decode{options.rendering, false};
  int status = modules != nullptr ? DecodeSymbolDetailed(&matrix, &decode, &symbol->message)
                                  : ERR_SYM_DECODE;
  DmFree(modules);
  if (status == ERR_SYM_ALLOC) {
    DmFree(text);
    return ERR_NO_MEMORY;
  }
  if (status != OK) {
    // The stage decoded this very matrix, so a second decode cannot fail but for memory; were it
    // to, the stage's own text stands, without its meaning.
    symbol->message = SymbolMessage{};
    symbol->message.bytes = reinterpret_cast<uint8*>(text);
    symbol->message.length = length;
    symbol->message.correctedCodewords = -1;
    symbol->message.rows = rows;
    symbol->message.columns = columns;
    std::memcpy(symbol->message.symbologyId, "]d1", 4);
    return AppendSymbol(out, symbol);
  }
  DmFree(text);
  return AppendSymbol(out, symbol);
}

int RunSecondStage(const GrayView& image, const PipelineOptions& options,
                   const SymbolCandidate* candidates, int count, PipelineOutput* out) {
  MeshStage stage{image.pixels, image.width, image.height, image.stride, nullptr, 0, nullptr, 0};
  int status = BuildMeshCandidates(&stage, candidates, count);
  if (status != OK) {
    ReleaseMeshStage(&stage);
    return ERR_NO_MEMORY;
  }
  status = RunMeshStage(&stage);
  if (status == OK) {
    // The stage's text is its own block; the output takes a copy.
    auto* copy = static_cast<char*>(DmAlloc(static_cast<std::size_t>(stage.textLength) + 1));
    if (copy == nullptr) {
      status = ERR_NO_MEMORY;
    } else {
      if (stage.textLength > 0) {
        std::memcpy(copy, stage.text, stage.textLength);
      }
      copy[stage.textLength] = '\0';
      PipelineSymbol symbol{};
      symbol.stage = STAGE_SECOND;
      symbol.located = true;
      symbol.rows = stage.side;
      symbol.columns = stage.side;
      for (int k = 0; k < 4; ++k) {
        symbol.cornerX[k] = stage.corners[k].x;
        symbol.cornerY[k] = stage.corners[k].y;
      }
      uint8* modules = stage.modules;
      stage.modules = nullptr;
      status =
          AddSymbol(out, options, copy, stage.textLength, modules, stage.side, stage.side, &symbol);
    }
  }
  ReleaseMeshStage(&stage);
  return status;
}

}  // namespace

int RunPipeline(const GrayView& image, const PipelineOptions& options, PipelineOutput* out) {
  *out = PipelineOutput{nullptr, 0, false, false};
  RecordArray list;
  if (!RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate)))) {
    return ERR_NO_MEMORY;
  }
  // The entry guarantees height * stride fits in an int.
  auto* edgeMap = static_cast<uint8*>(
      DmAlloc(static_cast<std::size_t>(image.height) * static_cast<std::size_t>(image.stride)));
  if (edgeMap == nullptr) {
    RecordArrayRelease(&list);
    return ERR_NO_MEMORY;
  }
  int status =
      LocateCandidates(image.pixels, image.width, image.height, image.stride, &list, edgeMap);
  if (status != OK) {
    RecordArrayRelease(&list);
    DmFree(edgeMap);
    return status;
  }
  const auto* candidates = static_cast<const SymbolCandidate*>(list.data);
  status = ERR_NOT_FOUND;
  if ((options.stages & STAGE_FIRST) != 0 && !Expired(options, out)) {
    TracedSymbol traced{};
    if (DecodeByTracing(image.pixels, image.width, image.height, image.stride, edgeMap, candidates,
                        list.count, &traced) == OK) {
      PipelineSymbol symbol{};
      symbol.stage = STAGE_FIRST;
      symbol.located = true;
      symbol.rows = traced.size;
      symbol.columns = traced.size;
      // Clockwise on screen from the finder's corner: bottom-left, top-left, top-right,
      // bottom-right in the symbol's own orientation.
      static constexpr int kOrder[4] = {1, 0, 3, 2};
      for (int k = 0; k < 4; ++k) {
        symbol.cornerX[k] = traced.corners[kOrder[k]].x;
        symbol.cornerY[k] = traced.corners[kOrder[k]].y;
      }
      status = AddSymbol(out, options, traced.text, traced.length, traced.modules, traced.size,
                         traced.size, &symbol);
      if (status != OK) {
        RecordArrayRelease(&list);
        DmFree(edgeMap);
        return status;
      }
    } else {
      status = ERR_NOT_FOUND;
    }
    out->symbolSeen = traced.seen != 0;
  }
  DmFree(edgeMap);
#if defined(DM_FIRST_STAGE_ONLY)
  // Measurement build: shows what the first stage reads on its own.
  if (out->count == 0) {
    status = ERR_NOT_FOUND;
    RecordArrayRelease(&list);
    return status;
  }
#endif
  if (out->count == 0 && (options.stages & STAGE_SECOND) != 0 && !Expired(options, out)) {
    status = RunSecondStage(image, options, candidates, list.count, out);
  }
  RecordArrayRelease(&list);
  if (out->count > 0) {
    out->symbolSeen = true;
    return OK;
  }
  return status == OK || status == ERR_NOT_FOUND ? ERR_NOT_FOUND : status;
}

void ReleasePipelineOutput(PipelineOutput* out) {
  for (int i = 0; i < out->count; ++i) {
    ReleaseSymbolMessage(&out->symbols[i].message);
  }
  DmFree(out->symbols);
  *out = PipelineOutput{nullptr, 0, false, false};
}

}  // namespace dm
