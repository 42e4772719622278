// The reader API's implementation behind include/datamatrix2d/reader.h: options, a private copy
// of the caller's pixels for the pipeline to work on, and result records built from the
// pipeline's symbols.
#pragma once

#include "datamatrix2d/reader.h"
