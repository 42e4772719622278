/*
 * Turns fixture text into symbols with their expected bytes, and runs symbols through the decoder
 * under test. LoadZintFixtures picks the files, ReadFixtureFile parses their records, and
 * InputOfCommand recovers the expected text from the recorded command line. DecodeModulesOf copies
 * the decoder's result into a Decoded, so callers have no buffer to free.
 */
#include "tests/ecc200/decode_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/alloc.h"

namespace dm::ecc200test {

Decoded DecodeModulesOf(const testkit::Modules& m) {
  const ModuleMatrix matrix = MatrixOf(m);
  Decoded d;
  char* text = nullptr;
  d.status = DecodeSymbol(&matrix, &text, &d.length);
  // Recorded before the free below, since the pointer itself never leaves this function.
  d.textNull = text == nullptr;
  if (d.status == 0 && text != nullptr) {
    // Copying by length keeps zero bytes inside the text.
    d.text.assign(text, d.length);
    EXPECT_EQ(text[d.length], '\0') << "text not terminated";
  }
  DmFree(text);
  return d;
}

namespace {

// The -d argument of a zint command: quoted or bare, with \xNN escapes.
std::string InputOfCommand(const std::string& command) {
  // For "zint -d 'AB' --dump", at is 4 and " --dump" starts at 12, so 12 - 4 - 4 = 4 characters
  // remain: 'AB' with its quotes.
  const std::size_t at = command.find(" -d ");
  std::string arg = command.substr(at + 4, command.find(" --dump") - at - 4);
  if (!arg.empty() && arg.front() == '\'') {
    arg = arg.substr(1, arg.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == '\\' && i + 3 < arg.size() && arg[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(arg.substr(i + 2, 2), nullptr, 16)));
      // With the loop's own increment this passes all four characters of the escape; \x41 becomes
      // one byte, 0x41.
      i += 3;
    } else {
      out.push_back(arg[i]);
    }
  }
  return out;
}

void ReadFixtureFile(const std::filesystem::path& path, std::vector<ZintFixture>* out) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("symbol ", 0) != 0) {
      continue;
    }
    ZintFixture f;
    f.file = path.filename().string();
    std::istringstream head(line.substr(7));
    std::string padWord;
    int pad = 0;
    head >> f.rows >> f.columns >> f.scheme >> padWord >> pad;
    f.padded = pad == 1;
    std::getline(in, line);
    f.command = line.substr(std::string("command: ").size());
    f.input = InputOfCommand(f.command);
    f.symbol.rows = f.rows;
    f.symbol.columns = f.columns;
    while (std::getline(in, line) && line != "end") {
      std::vector<std::uint8_t> bits;
      for (char ch : line) {
        if (ch == ' ') {
          continue;
        }
        const int v = std::stoi(std::string(1, ch), nullptr, 16);
        for (int b = 3; b >= 0; --b) {
          bits.push_back(static_cast<std::uint8_t>((v >> b) & 1));
        }
      }
      // Four bits per hex digit can overshoot the row: 10 columns take three digits, 12 bits, and
      // the last two are dropped.
      bits.resize(f.columns);
      f.symbol.cells.insert(f.symbol.cells.end(), bits.begin(), bits.end());
    }
    out->push_back(f);
  }
}

}  // namespace

std::vector<ZintFixture> LoadZintFixtures(const std::string& file) {
  const std::filesystem::path dir = std::filesystem::path(DM_SOURCE_DIR) / "tests/ecc200/fixtures";
  std::vector<std::filesystem::path> paths;
  if (!file.empty()) {
    paths.push_back(dir / file);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("zint_", 0) == 0 && name != "zint_edifact_end.txt") {
        paths.push_back(entry.path());
      }
    }
    // Directory iteration order is unspecified; sorting keeps the fixture order stable between
    // runs.
    std::sort(paths.begin(), paths.end());
  }
  std::vector<ZintFixture> fixtures;
  for (const auto& p : paths) {
    ReadFixtureFile(p, &fixtures);
  }
  return fixtures;
}

}  // namespace dm::ecc200test
