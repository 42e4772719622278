// The test kit: helpers used only by tests, benchmarks and tools, never by the plug-in.
#pragma once

#include <cstdint>
#include <vector>

namespace dm::testkit {

// A module matrix as the encoder and the scene renderer hold it: rows x columns bytes, 1 dark.
struct Modules {
  int rows = 0;
  int columns = 0;
  std::vector<std::uint8_t> cells;
  std::uint8_t at(int r, int c) const { return cells[static_cast<std::size_t>(r) * columns + c]; }
};

}  // namespace dm::testkit
