#include "pipeline/pipeline.h"

#include <cstddef>
#include <cstring>

#include "contour/contour.h"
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

// Hands a stage's symbol over to the output; its text is the output's (or freed) afterwards.
int AddSymbol(PipelineOutput* out, const PipelineSymbol& symbol) {
  auto* grown = static_cast<PipelineSymbol*>(
      DmAlloc(static_cast<std::size_t>(out->count + 1) * sizeof(PipelineSymbol)));
  if (grown == nullptr) {
    DmFree(symbol.text);
    return ERR_NO_MEMORY;
  }
  if (out->count > 0) {
    std::memcpy(grown, out->symbols, static_cast<std::size_t>(out->count) * sizeof(PipelineSymbol));
  }
  DmFree(out->symbols);
  out->symbols = grown;
  out->symbols[out->count] = symbol;
  out->count += 1;
  return OK;
}

int RunSecondStage(const GrayView& image, const SymbolCandidate* candidates, int count,
                   PipelineOutput* out) {
  MeshStage stage{image.pixels, image.width, image.height, image.stride, nullptr, 0, nullptr, 0};
  int status = BuildMeshCandidates(&stage, candidates, count);
  if (status != OK) {
    ReleaseMeshStage(&stage);
    return ERR_NO_MEMORY;
  }
  status = RunMeshStage(&stage);
  if (status == OK) {
    auto* copy = static_cast<char*>(DmAlloc(static_cast<std::size_t>(stage.textLength) + 1));
    if (copy == nullptr) {
      status = ERR_NO_MEMORY;
    } else {
      if (stage.textLength > 0) {
        std::memcpy(copy, stage.text, stage.textLength);
      }
      copy[stage.textLength] = '\0';
      PipelineSymbol symbol{};
      symbol.text = copy;
      symbol.length = stage.textLength;
      symbol.stage = STAGE_SECOND;
      symbol.located = true;
      symbol.rows = stage.side;
      symbol.columns = stage.side;
      for (int k = 0; k < 4; ++k) {
        symbol.cornerX[k] = stage.corners[k].x;
        symbol.cornerY[k] = stage.corners[k].y;
      }
      status = AddSymbol(out, symbol);
    }
  }
  ReleaseMeshStage(&stage);
  return status;
}

// The grey image for the third stage, rows packed, copied before the second stage binarises the
// pixels; null when there is no memory for it, and the third stage then reads nothing.
uint8* CopyGrey(const GrayView& image) {
  auto* grey = static_cast<uint8*>(
      DmAlloc(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)));
  if (grey == nullptr) {
    return nullptr;
  }
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(grey + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                image.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.stride),
                static_cast<std::size_t>(image.width));
  }
  return grey;
}

int RunThirdStage(const GrayView& grey, int maxSymbols, PipelineOutput* out) {
  constexpr int kMaxSymbols = 256;
  const int wanted = maxSymbols <= 0 || maxSymbols > kMaxSymbols ? kMaxSymbols : maxSymbols;
  auto* symbols = static_cast<ContourSymbol*>(
      DmAllocZeroed(static_cast<std::size_t>(wanted), sizeof(ContourSymbol)));
  if (symbols == nullptr) {
    return ERR_NO_MEMORY;
  }
  int count = 0;
  int status = DecodeByContours(grey, wanted, symbols, &count);
  for (int i = 0; i < count; ++i) {
    if (status == OK) {
      const ContourSymbol& c = symbols[i];
      PipelineSymbol symbol{};
      symbol.text = c.text;
      symbol.length = c.length;
      symbol.stage = STAGE_THIRD;
      symbol.located = true;
      symbol.rows = c.rows;
      symbol.columns = c.columns;
      for (int k = 0; k < 4; ++k) {
        symbol.cornerX[k] = c.cornerX[k];
        symbol.cornerY[k] = c.cornerY[k];
      }
      symbol.mirrored = c.mirrored;
      symbol.inverted = c.inverted;
      status = AddSymbol(out, symbol);
    } else {
      DmFree(symbols[i].text);
    }
    symbols[i].text = nullptr;
  }
  DmFree(symbols);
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
  if (status == ERR_NO_MEMORY) {
    RecordArrayRelease(&list);
    DmFree(edgeMap);
    return status;
  }
  const bool located = status == OK;
  const auto* candidates = static_cast<const SymbolCandidate*>(list.data);
  status = ERR_NOT_FOUND;
  if (located && (options.stages & STAGE_FIRST) != 0 && !Expired(options, out)) {
    TracedSymbol traced{nullptr, 0, 0, 0, {}};
    if (DecodeByTracing(image.pixels, image.width, image.height, image.stride, edgeMap, candidates,
                        list.count, &traced) == OK) {
      PipelineSymbol symbol{};
      symbol.text = traced.text;
      symbol.length = traced.length;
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
      status = AddSymbol(out, symbol);
      if (status != OK) {
        RecordArrayRelease(&list);
        DmFree(edgeMap);
        return status;
      }
    }
    out->symbolSeen = traced.seen != 0;
  }
  DmFree(edgeMap);
#if defined(DM_FIRST_STAGE_ONLY)
  // Measurement build: shows what the first stage reads on its own.
  RecordArrayRelease(&list);
  return out->count > 0 ? OK : ERR_NOT_FOUND;
#endif

  const bool third = (options.stages & STAGE_THIRD) != 0;
  const bool second = located && (options.stages & STAGE_SECOND) != 0;
  // The third stage reads the grey image as it came in, and the second binarises it in place:
  // when both run, the third gets a copy made before the second.
  uint8* grey = nullptr;
  if (out->count == 0 && second && third) {
    grey = CopyGrey(image);
  }
  if (out->count == 0 && second && !Expired(options, out)) {
    status = RunSecondStage(image, candidates, list.count, out);
  }
  RecordArrayRelease(&list);
  if (out->count == 0 && third && (grey != nullptr || !second) && !Expired(options, out)) {
    const GrayView view =
        grey != nullptr ? GrayView{grey, image.width, image.height, image.width} : image;
    status = RunThirdStage(view, options.maxSymbols, out);
  }
  DmFree(grey);
  if (out->count > 0) {
    out->symbolSeen = true;
    return OK;
  }
  return status == OK || status == ERR_NOT_FOUND ? ERR_NOT_FOUND : status;
}

void ReleasePipelineOutput(PipelineOutput* out) {
  for (int i = 0; i < out->count; ++i) {
    DmFree(out->symbols[i].text);
  }
  DmFree(out->symbols);
  *out = PipelineOutput{nullptr, 0, false, false};
}

}  // namespace dm
