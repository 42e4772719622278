// The stage bound to its quad reader, kept apart from the rest of the stage so that tests can
// run the stage with a reader of their own.
#include "contour/contour.h"

namespace dm {

int DecodeByContours(const GrayView& grey, int maxSymbols, ContourSymbol* symbols, int* count) {
  ContourOptions options;
  options.maxSymbols = maxSymbols;
  return DecodeByContoursCounted(grey, ReadQuadCounted, options, symbols, count);
}

int DecodeByContours(const GrayView& grey, const ContourOptions& options, ContourSymbol* symbols,
                     int* count) {
  return DecodeByContoursCounted(grey, ReadQuadCounted, options, symbols, count);
}

}  // namespace dm
