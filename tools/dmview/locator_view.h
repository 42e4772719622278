// The locator's view of an image: its edge map, its directed segments and its ranked L
// candidates, drawn over the image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "locator/locator.h"
#include "tools/dmview/canvas.h"

namespace dm::view {

struct LocatorFindings {
  int status = 0;                             // of LocateCandidates
  double milliseconds = 0.0;                  // LocateCandidates alone
  std::vector<std::uint8_t> edgeMap;          // height x width
  std::array<std::vector<Segment>, 4> lists;  // the segment stage's four lists
  std::vector<SymbolCandidate> candidates;    // in ranked order
  std::vector<bool> passes;                   // the arm tests' verdict per candidate
  int passing = 0;
};

// Runs the locator on a width x height grey image (row length `width`).
LocatorFindings FindWithLocator(const std::uint8_t* pixels, int width, int height);

struct LocatorViewOptions {
  int candidates = 3;    // ranked candidates drawn; -1 for all
  bool edges = true;     // the edge map
  bool segments = true;  // the four segment lists
  bool failing = false;  // also candidates that failed the arm tests
};

// Draws the findings on a canvas made from the same image.
void DrawLocatorView(const LocatorFindings& findings, const LocatorViewOptions& options,
                     Canvas* canvas);

// A text account: counts, then one line per candidate drawn.
std::string DescribeLocatorFindings(const LocatorFindings& findings, int candidates);

}  // namespace dm::view
