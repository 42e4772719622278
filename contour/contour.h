// The contour stage, the reader's third: runs only when both earlier stages read nothing. It
// looks for symbols by their outline instead of by their finder's straight edges, so that it
// also meets rectangles, light modules on a dark ground, mirrored symbols, symbols without a
// quiet zone, tiny modules and dotted symbols. The image is binarised for both polarities at
// once, connected components of ink are found at full resolution and on three dilated maps (where
// dots merge), each promising component gets a quadrilateral fitted to its convex hull and
// refined against the full-resolution ink, and the best quadrilaterals go to the quad reader.
#pragma once

#include <cstdint>

#include "contour/quad_reader.h"
#include "foundation/common.h"

namespace dm {

// A quadrilateral on a component's outline, ready for the quad reader.
struct ContourQuad {
  QuadF quad;
  bool lightOnDark;  // the component was light on a dark ground
  int scale;         // 1 at full resolution, 2 or 4 on a dilated map
  double score;      // larger is more symbol-like
};

// Reads one quadrilateral; ReadQuad in the stage itself, anything of the same contract in tests.
using QuadReadFn = int (*)(const GrayView& view, const QuadF& quad, bool lightOnDark,
                           ContourSymbol* out);

// QuadReadFn that also adds to *work (not null) the grey samples the read took and may give up
// once *work reaches limit: ReadQuadCounted in the stage itself.
using CountedQuadReadFn = int (*)(const GrayView& view, const QuadF& quad, bool lightOnDark,
                                  ContourSymbol* out, std::int64_t* work, std::int64_t limit);

// How many quadrilaterals the stage tries at most in an image for one symbol: 16, and one more
// per 262,144 pixels. On the corpus and the scene set a symbol's outline is among the first
// five; a crafted image's quadrilaterals each cost a whole search of sizes and orientations, so
// the cap, with the budget of the reader's work (ContourReadBudget), keeps such an image cheap.
int ContourCandidateCap(int width, int height);

// The cap when more than one symbol is wanted: 64, and one more per 4,096 pixels, about the
// densest packing of readable symbols, so that every symbol of a full rack gets its turn while
// the work stays linear in the pixels. ContourCandidateCap for maxSymbols 1.
int ContourCandidateCapFor(int width, int height, int maxSymbols);

// What the stage is asked for.
struct ContourOptions {
  int maxSymbols = 1;  // at least 1
  // The caller knows the image is the symbol (no quiet zone, at most a margin): the image's own
  // outline is tried before any component's.
  bool imageIsSymbol = false;
};

// The image's quadrilaterals, best first, near-duplicates dropped: at most maxQuads of them in
// quads[0 .. *count). OK (also when none was found), ERR_NO_MEMORY, ERR_BAD_ARG.
int FindContourQuads(const GrayView& grey, int maxQuads, ContourQuad* quads, int* count);

// Tries the image's quadrilaterals in order with `read` and keeps every symbol that decodes,
// skipping quadrilaterals that lie on a symbol already read, until maxSymbols are found or the
// candidate cap is spent. OK with *count >= 1 when one decoded (release them with
// ReleaseContourSymbols), ERR_NOT_FOUND, ERR_NO_MEMORY, ERR_BAD_ARG.
int DecodeByContoursWith(const GrayView& grey, QuadReadFn read, int maxSymbols,
                         ContourSymbol* symbols, int* count);

// The same with options: besides the components' quadrilaterals, the image's own outline and
// that outline moved in to the first ink from each side, for both polarities, are tried (first
// with options.imageIsSymbol, else after every other). A quadrilateral near the image's edge
// that does not read as it lies is read again on a copy with a margin of its ground around it,
// since the quad reader looks for the quiet zone the image cut off.
int DecodeByContoursWith(const GrayView& grey, QuadReadFn read, const ContourOptions& options,
                         ContourSymbol* symbols, int* count);

// The same with a reader that counts its work: the reads stop once their work reaches
// ContourReadBudget, whatever the candidate cap would still allow.
int DecodeByContoursCounted(const GrayView& grey, CountedQuadReadFn read,
                            const ContourOptions& options, ContourSymbol* symbols, int* count);

// The grey samples the quad reader may take in an image before a first symbol: 8 million (twice
// the most any symbol of the corpus and the scene set took) and one per four pixels, so that an
// image of many symbol-like outlines costs a few reads' worth instead of the candidate cap's; every
// symbol read earns the next one the 8 million again.
std::int64_t ContourReadBudget(int width, int height);

// The stage as the decode driver runs it, with ReadQuadCounted.
int DecodeByContours(const GrayView& grey, int maxSymbols, ContourSymbol* symbols, int* count);
int DecodeByContours(const GrayView& grey, const ContourOptions& options, ContourSymbol* symbols,
                     int* count);

// Frees the text blocks of symbols[0 .. count) and clears them.
void ReleaseContourSymbols(ContourSymbol* symbols, int count);

}  // namespace dm
