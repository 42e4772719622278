// The decode pipeline: locate once, then the edge-traced sampler on the candidates, and only
// when that reads nothing the mesh sampler on the same candidates. The plug-in and every other
// entry of the library decode through it.
#pragma once

#include <cstdint>

#include "ecc200/message.h"
#include "foundation/common.h"

namespace dm {

enum PipelineStage : unsigned {
  STAGE_FIRST = 1u,   // the edge-traced sampler
  STAGE_SECOND = 2u,  // the mesh sampler
  STAGE_ALL = STAGE_FIRST | STAGE_SECOND,
};

struct PipelineOptions {
  unsigned stages = STAGE_ALL;
  // How the bytes are rendered: RENDER_HOST for the plug-in's contract (a Pad writes a zero
  // byte), RENDER_MESSAGE for the message alone.
  int rendering = RENDER_MESSAGE;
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
void ReleasePipelineOutput(PipelineOutput* out);

}  // namespace dm
