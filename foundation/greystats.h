// Grey-level histogram, its occupied range and an Otsu threshold over that range.
#pragma once

#include "foundation/common.h"

namespace dm {

constexpr uint8 OTSU_FALLBACK_LEVEL = 0x7F;

int GrayHistogram(const uint8* pixels, int width, int height, int stride, int counts[256]);
// Returns (min + max) >> 1; max and min may be null.
int HistogramRange(const int counts[256], uint8* max, uint8* min);
// The last level of the dark class; max and min may be null.
uint8 OtsuThreshold(const int counts[256], unsigned total, uint8* max, uint8* min);

}  // namespace dm
