// Shared helpers of the symbol decoder tests: decoding a test-kit symbol and reading the zint
// fixture files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ecc200/symbol_decoder.h"
#include "testkit/testkit.h"

namespace dm::ecc200test {

struct Decoded {
  int status = 0;
  std::string text;       // the `length` bytes, valid on success
  bool textNull = false;  // the text pointer was null after the call
  std::uint32_t length = 0;
};

inline ModuleMatrix MatrixOf(const testkit::Modules& m) {
  return ModuleMatrix{MODULE_MATRIX_MAGIC, 2, 33, m.rows, m.columns, m.cells.data()};
}

Decoded DecodeModulesOf(const testkit::Modules& m);

// One symbol of a fixture file.
struct ZintFixture {
  std::string file;
  int rows = 0;
  int columns = 0;
  std::string scheme;
  bool padded = false;
  std::string command;
  std::string input;  // the bytes zint was given
  testkit::Modules symbol;
};

// Every symbol of tests/ecc200/fixtures/<file> ("zint_*.txt" when file is empty).
std::vector<ZintFixture> LoadZintFixtures(const std::string& file = "");

}  // namespace dm::ecc200test
