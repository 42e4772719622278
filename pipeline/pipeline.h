// The decode pipeline: locate once, then the edge-traced sampler on the candidates, and only
// when that reads nothing the mesh sampler on the same candidates, and only when that reads
// nothing either the contour stage on the grey image as it came in. The plug-in and every other
// entry of the library decode through it.
#pragma once

#include <cstdint>

#include "ecc200/message.h"
#include "foundation/common.h"

namespace dm {

enum PipelineShape : unsigned {
  SHAPE_SQUARE = 1u,
  SHAPE_RECTANGLE = 2u,  // the six ECC200 rectangles
  SHAPE_DMRE = 4u,       // the extended rectangles
  SHAPE_ALL = 7u,
};

enum PipelinePolarity : unsigned {
  POLARITY_DARK = 1u,   // dark modules on a light ground
  POLARITY_LIGHT = 2u,  // light modules on a dark ground
  POLARITY_BOTH = 3u,
};

enum PipelineStage : unsigned {
  STAGE_FIRST = 1u,   // the edge-traced sampler
  STAGE_SECOND = 2u,  // the mesh sampler
  STAGE_THIRD = 4u,   // the contour stage
  STAGE_ALL = STAGE_FIRST | STAGE_SECOND | STAGE_THIRD,
};

struct PipelineOptions {
  unsigned stages = STAGE_ALL;
  // How the bytes are rendered: RENDER_HOST for the plug-in's contract (a Pad writes a zero
  // byte), RENDER_MESSAGE for the message alone.
  int rendering = RENDER_MESSAGE;
  // The most symbols to read; 0 for every one. Beyond one, the contour stage also runs after an
  // earlier stage has read a symbol, to find the others.
  int maxSymbols = 1;
  // What to keep: symbols of these shapes (SHAPE_ bits), polarities (POLARITY_ bits), and
  // mirrored ones or not. The first two stages read dark unmirrored squares only, and run only
  // when those are wanted.
  unsigned shapes = SHAPE_ALL;
  unsigned polarity = POLARITY_BOTH;
  bool mirrored = true;
  // A hint that the image is only the symbol (no quiet zone, at most a margin of a pixel or
  // so): the third stage then tries the image's own outline first.
  bool imageIsSymbol = false;
  // Asked between the steps of a decode; true ends it with what has been read so far.
  bool (*expired)(const void* context) = nullptr;
  const void* expiredContext = nullptr;
};

// One decoded symbol. message holds its bytes in the chosen rendering (a DmAlloc block of
// message.length bytes and a final zero byte) and what its codewords said besides.
struct PipelineSymbol {
  SymbolMessage message;
  unsigned stage;  // the PipelineStage that read it
  // Where it lies, when the stage that read it reports that: the outer corners in image
  // coordinates, clockwise on screen from the finder's corner.
  bool located;
  int rows;
  int columns;
  double cornerX[4];
  double cornerY[4];
  bool mirrored;
  bool inverted;  // light modules on a dark ground
};

// Filled by RunPipeline; ReleasePipelineOutput frees what it holds.
struct PipelineOutput {
  PipelineSymbol* symbols;
  int count;
  // The host interface's symbol-seen flag: set when the first stage found a candidate whose two
  // clock edges agree on the module count (and cleared again when no size fits them), and
  // after any decoded symbol.
  bool symbolSeen;
  bool expired;  // the decode was ended by PipelineOptions::expired
};

// image is the one image value of the decode: its stride at least its width (the entry raises
// it) and its sizes within the entry's limits, so that height * stride and width + height fit
// in an int. The second stage binarises its pixels in place. 0 with at least one symbol,
// ERR_NOT_FOUND, ERR_NO_MEMORY or ERR_BAD_ARG; out is filled in every case.
int RunPipeline(const GrayView& image, const PipelineOptions& options, PipelineOutput* out);

// Whether an image of these sizes is within the pipeline's limits: the stages index pixels and
// size walk buffers with ints, so each size, width + height and height * stride must fit one.
// The entries refuse anything else rather than let a hostile record wrap any arithmetic.
constexpr bool FitsPipeline(std::uint64_t width, std::uint64_t height, std::uint64_t stride) {
  constexpr std::uint64_t kMost = 0x7FFFFFFF;
  return width <= kMost && height <= kMost && stride <= kMost && width + height <= kMost &&
         height * stride <= kMost;
}
void ReleasePipelineOutput(PipelineOutput* out);

}  // namespace dm
