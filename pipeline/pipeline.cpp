#include "pipeline/pipeline.h"

#include <cstddef>
#include <cstring>

#include "contour/contour.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "foundation/geometry.h"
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

unsigned ShapeOf(int rows, int columns) {
  if (rows == columns) {
    return SHAPE_SQUARE;
  }
  for (int i = 0; i < ECC200_SIZE_COUNT; ++i) {
    if (SymbolSizeAt(i).rows == rows && SymbolSizeAt(i).columns == columns) {
      return SHAPE_RECTANGLE;
    }
  }
  return SHAPE_DMRE;
}

bool Wanted(const PipelineOptions& options, const PipelineSymbol& symbol) {
  const int rows = symbol.located ? symbol.rows : symbol.message.rows;
  const int columns = symbol.located ? symbol.columns : symbol.message.columns;
  return (ShapeOf(rows, columns) & options.shapes) != 0 &&
         ((symbol.inverted ? POLARITY_LIGHT : POLARITY_DARK) & options.polarity) != 0 &&
         (options.mirrored || !symbol.mirrored);
}

bool AlreadyRead(const PipelineOutput& out, const PipelineSymbol& symbol) {
  if (!symbol.located) {
    return false;
  }
  const double x =
      (symbol.cornerX[0] + symbol.cornerX[1] + symbol.cornerX[2] + symbol.cornerX[3]) / 4;
  const double y =
      (symbol.cornerY[0] + symbol.cornerY[1] + symbol.cornerY[2] + symbol.cornerY[3]) / 4;
  for (int i = 0; i < out.count; ++i) {
    // A symbol whose centre lies inside one already read is the same symbol found again.
    if (out.symbols[i].located &&
        InsideConvexQuad(out.symbols[i].cornerX, out.symbols[i].cornerY, x, y)) {
      return true;
    }
  }
  return false;
}

// Appends a symbol to the output unless it is not wanted or was read already; its blocks are
// the output's (or freed) afterwards.
int AppendSymbol(PipelineOutput* out, const PipelineOptions& options, PipelineSymbol* symbol) {
  if (!Wanted(options, *symbol) || AlreadyRead(*out, *symbol)) {
    ReleaseSymbolMessage(&symbol->message);
    return OK;
  }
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

// A stage's reading becomes the output's next symbol: the module matrix it decoded (freed here)
// is decoded again in the chosen rendering and with its meaning.
int AddSymbol(PipelineOutput* out, const PipelineOptions& options, uint8* modules, int rows,
              int columns, PipelineSymbol* symbol) {
  constexpr std::int32_t kModuleMatrixVersion = 2;
  constexpr std::int32_t kDataMatrix = 33;
  const ModuleMatrix matrix{
      MODULE_MATRIX_MAGIC, kModuleMatrixVersion, kDataMatrix, rows, columns, modules};
  const DecodeOptions decode{options.rendering, false};
  const int status =
      modules != nullptr ? DecodeSymbolDetailed(&matrix, &decode, &symbol->message) : ERR_SYM_ALLOC;
  DmFree(modules);
  // The stage decoded this very matrix, so a second decode fails only for want of memory (or
  // the matrix was not kept for the same reason). The stage's own text may be in the other
  // rendering and lacks the meaning: nothing is returned rather than other bytes.
  if (status != OK) {
    return ERR_NO_MEMORY;
  }
  return AppendSymbol(out, options, symbol);
}

// Outlines whose mesh the second stage fitted but whose grid did not decode, kept for the third
// stage's quad reader: a bent or steeply tilted symbol leaves the mesh's straight lines off the
// modules in between, where the clock tracks still place them. The first two only: on the
// scene set the outline that reads is always the first, and on a crafted image (a checkerboard
// fits a mesh on every candidate) each costs the quad reader two searches of sizes and
// orientations, some 15 ms each.
constexpr int kMeshOutlines = 2;
struct MeshOutlines {
  Point corners[4 * kMeshOutlines];
  int count;
};

int RunSecondStage(const GrayView& image, const PipelineOptions& options,
                   const SymbolCandidate* candidates, int count, PipelineOutput* out,
                   MeshOutlines* outlines) {
  MeshStage stage{image.pixels, image.width, image.height, image.stride, nullptr, 0, nullptr, 0};
  stage.outlines = outlines->corners;
  stage.outlineCapacity = kMeshOutlines;
  int status = BuildMeshCandidates(&stage, candidates, count);
  if (status != OK) {
    ReleaseMeshStage(&stage);
    return ERR_NO_MEMORY;
  }
  status = RunMeshStage(&stage);
  if (status == OK) {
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
    status = AddSymbol(out, options, modules, stage.side, stage.side, &symbol);
  }
  outlines->count = stage.outlineCount;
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

bool Enough(const PipelineOptions& options, const PipelineOutput& out) {
  return options.maxSymbols > 0 && out.count >= options.maxSymbols;
}

// Adds a symbol the third stage's quad reader read; its text is freed and its module matrix
// handed on to AddSymbol, whatever the outcome.
int AddThirdStageSymbol(PipelineOutput* out, const PipelineOptions& options,
                        const ContourSymbol& c) {
  PipelineSymbol symbol{};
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
  DmFree(c.text);
  return AddSymbol(out, options, c.modules, c.rows, c.columns, &symbol);
}

// The third stage's quad reader on the second stage's outlines, on the grey copy, before the
// stage looks for outlines of its own.
int ReadMeshOutlines(const GrayView& grey, const PipelineOptions& options,
                     const MeshOutlines& outlines, PipelineOutput* out) {
  // The nodes are whole pixels, taken at their centres. On a strongly bent symbol whether the
  // quad reader settles on the modules can turn on half a pixel, so an outline that does not
  // read there is tried once more at the pixels' top-left corners.
  constexpr double kShifts[2] = {0.5, 0.0};
  for (int attempt = 0;
       attempt < 2 * outlines.count && !Enough(options, *out) && !Expired(options, out);
       ++attempt) {
    const int k = attempt / 2;
    QuadF quad;
    for (int i = 0; i < 4; ++i) {
      quad.x[i] = outlines.corners[4 * k + i].x + kShifts[attempt % 2];
      quad.y[i] = outlines.corners[4 * k + i].y + kShifts[attempt % 2];
    }
    ContourSymbol c{};
    const int status = ReadQuad(grey, quad, false, &c);
    if (status == ERR_NO_MEMORY) {
      return status;
    }
    if (status != OK) {
      continue;
    }
    attempt |= 1;  // read: on to the next outline
    if (AddThirdStageSymbol(out, options, c) == ERR_NO_MEMORY) {
      return ERR_NO_MEMORY;
    }
  }
  return OK;
}

int RunThirdStage(const GrayView& grey, const PipelineOptions& options, PipelineOutput* out) {
  // Symbols the earlier stages read are found again and dropped, so the stage may read that many
  // more than are still wanted.
  constexpr int kMostSymbols = 1024;
  int wanted = options.maxSymbols <= 0 ? kMostSymbols : options.maxSymbols;
  wanted = wanted > kMostSymbols - out->count ? kMostSymbols : wanted + out->count;
  auto* symbols = static_cast<ContourSymbol*>(
      DmAllocZeroed(static_cast<std::size_t>(wanted), sizeof(ContourSymbol)));
  if (symbols == nullptr) {
    return ERR_NO_MEMORY;
  }
  int count = 0;
  ContourOptions contour;
  contour.maxSymbols = wanted;
  contour.imageIsSymbol = options.imageIsSymbol;
  int status = DecodeByContours(grey, contour, symbols, &count);
  for (int i = 0; i < count; ++i) {
    const ContourSymbol& c = symbols[i];
    if (status == OK && !Enough(options, *out)) {
      status = AddThirdStageSymbol(out, options, c);
    } else {
      DmFree(c.text);
      DmFree(c.modules);
    }
    symbols[i].text = nullptr;
    symbols[i].modules = nullptr;
  }
  DmFree(symbols);
  return status == ERR_NOT_FOUND ? OK : status;
}

}  // namespace

int RunPipeline(const GrayView& image, const PipelineOptions& options, PipelineOutput* out) {
  *out = PipelineOutput{nullptr, 0, false, false};
  // The first two stages read dark unmirrored squares, and only those.
  const bool early =
      (options.shapes & SHAPE_SQUARE) != 0 && (options.polarity & POLARITY_DARK) != 0;
  const bool first = early && (options.stages & STAGE_FIRST) != 0;
  const bool second = early && (options.stages & STAGE_SECOND) != 0;
  const bool third = (options.stages & STAGE_THIRD) != 0;
  int status = ERR_NOT_FOUND;
  bool located = false;
  RecordArray list{};
  bool listed = false;
  int share = 0;
  if (first || second) {
    if (!RecordArrayInit(&list, static_cast<int>(sizeof(SymbolCandidate)))) {
      return ERR_NO_MEMORY;
    }
    listed = true;
    // The entry guarantees height * stride fits in an int.
    auto* edgeMap = static_cast<uint8*>(
        DmAlloc(static_cast<std::size_t>(image.height) * static_cast<std::size_t>(image.stride)));
    if (edgeMap == nullptr) {
      RecordArrayRelease(&list);
      return ERR_NO_MEMORY;
    }
    status =
        LocateCandidates(image.pixels, image.width, image.height, image.stride, &list, edgeMap);
    if (status == ERR_NO_MEMORY) {
      RecordArrayRelease(&list);
      DmFree(edgeMap);
      return status;
    }
    located = status == OK;
    status = ERR_NOT_FOUND;
    const auto* candidates = static_cast<const SymbolCandidate*>(list.data);
    // Each stage tries the best few only: a crafted image can offer pairs by the thousand. Each
    // of the two stages reads one symbol at most, and when that is all that is wanted they try
    // fewer still; wanting more, they keep the larger share.
    const int most = options.maxSymbols == 1 ? MaxCandidatesForOne(image.width, image.height)
                                             : MaxCandidates(image.width, image.height);
    share = list.count < most ? list.count : most;
    if (located && first && !Expired(options, out)) {
      TracedSymbol traced{};
      if (DecodeByTracingInPlace(image.pixels, image.width, image.height, image.stride, edgeMap,
                                 candidates, share, &traced) == OK) {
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
        DmFree(traced.text);
        status = AddSymbol(out, options, traced.modules, traced.size, traced.size, &symbol);
        if (status != OK) {
          RecordArrayRelease(&list);
          DmFree(edgeMap);
          return status;
        }
      }
      out->symbolSeen = traced.seen != 0;
    }
    DmFree(edgeMap);
  }
#if defined(DM_FIRST_STAGE_ONLY)
  // Measurement build: shows what the first stage reads on its own.
  RecordArrayRelease(&list);
  return out->count > 0 ? OK : ERR_NOT_FOUND;
#endif

  // The third stage reads the grey image as it came in, and the second binarises it in place:
  // when both run, the third gets a copy made before the second.
  const bool more = third && !Enough(options, *out);
  const bool runSecond = located && second && out->count == 0;
  uint8* grey = runSecond && more ? CopyGrey(image) : nullptr;
  MeshOutlines outlines{};
  if (runSecond && !Expired(options, out)) {
    status = RunSecondStage(image, options, static_cast<const SymbolCandidate*>(list.data), share,
                            out, &outlines);
  }
  if (listed) {
    RecordArrayRelease(&list);
  }
  if (more && !Enough(options, *out) && (grey != nullptr || !runSecond) && !Expired(options, out)) {
    const GrayView view =
        grey != nullptr ? GrayView{grey, image.width, image.height, image.width} : image;
    int thirdStatus = grey != nullptr ? ReadMeshOutlines(view, options, outlines, out) : OK;
    if (thirdStatus == OK && !Enough(options, *out) && !Expired(options, out)) {
      thirdStatus = RunThirdStage(view, options, out);
    }
    if (thirdStatus == ERR_NO_MEMORY && out->count == 0) {
      status = ERR_NO_MEMORY;
    }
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
    ReleaseSymbolMessage(&out->symbols[i].message);
  }
  DmFree(out->symbols);
  *out = PipelineOutput{nullptr, 0, false, false};
}

}  // namespace dm
