// DecodeSymbol on 10 x 10, 52 x 52 and 144 x 144 symbols filled with data, clean and with the
// most errors the code corrects (half the error codewords of every block); and on matrices of
// random modules, which fail in the correction of their first block as most of the grids
// sampled from wrong candidates do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ecc200/symbol_decoder.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"

namespace {

dm::testkit::Modules MakeSymbol(int side, bool damaged) {
  const int data = dm::testkit::SymbolDataCodewords(side, side);
  const int total = dm::testkit::SymbolTotalCodewords(side, side);
  const int blocks = dm::testkit::SymbolBlocks(side, side);
  std::mt19937 rng(static_cast<unsigned>(side));
  // Text codewords (ASCII letters) filling the whole symbol.
  std::vector<std::uint8_t> stream(data);
  for (auto& c : stream) {
    c = static_cast<std::uint8_t>('a' + 1 + rng() % 26);
  }
  dm::testkit::Modules m;
  dm::testkit::EncodeSymbol(stream, side, side, &m);
  if (damaged) {
    const int half = (total - data) / blocks / 2;
    std::vector<int> positions;
    for (int b = 0; b < blocks; ++b) {
      std::vector<int> block;
      for (int k = b; k < total; k += blocks) {
        block.push_back(k);
      }
      std::shuffle(block.begin(), block.end(), rng);
      positions.insert(positions.end(), block.begin(), block.begin() + half);
    }
    dm::testkit::CorruptCodewords(&m, positions);
  }
  return m;
}

void BM_DecodeSymbol(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const dm::testkit::Modules m = MakeSymbol(side, state.range(1) != 0);
  const dm::ModuleMatrix matrix{dm::MODULE_MATRIX_MAGIC, 2, 33, m.rows, m.columns, m.cells.data()};
  for (auto _ : state) {
    char* text = nullptr;
    std::uint32_t length = 0;
    if (dm::DecodeSymbol(&matrix, &text, &length) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    dm::DmFree(text);
  }
}

BENCHMARK(BM_DecodeSymbol)
    ->ArgNames({"side", "maxErrors"})
    ->ArgsProduct({{10, 52, 144}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_DecodeNoise(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  std::mt19937 rng(static_cast<unsigned>(side) * 31u);
  // A few matrices in turn, so that no single block's failure path is all that is timed.
  std::vector<std::vector<std::uint8_t>> matrices(16);
  for (auto& m : matrices) {
    m.resize(static_cast<std::size_t>(side) * side);
    for (auto& v : m) {
      v = static_cast<std::uint8_t>(rng() & 1);
    }
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const dm::ModuleMatrix matrix{dm::MODULE_MATRIX_MAGIC, 2, 33, side, side,
                                  matrices[next].data()};
    next = (next + 1) % matrices.size();
    char* text = nullptr;
    std::uint32_t length = 0;
    const int status = dm::DecodeSymbol(&matrix, &text, &length);
    if (status == 0) {
      dm::DmFree(text);
    }
    benchmark::DoNotOptimize(status);
  }
}

BENCHMARK(BM_DecodeNoise)
    ->ArgName("side")
    ->Arg(24)
    ->Arg(52)
    ->Arg(144)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
