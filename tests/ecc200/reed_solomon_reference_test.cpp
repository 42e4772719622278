// The log-domain correction against a plain evaluation of the same algorithm: every product
// through GfMultiply, every power reduced modulo 255 where it is used, every locator value
// evaluated from scratch in the root search. Both must agree in result and in every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ecc200/reed_solomon.h"
#include "ecc200/symbol_size.h"
#include "testkit/encoder.h"

namespace dm {
namespace {

int ReferenceCorrectBlock(uint8* block, int n, int k) {
  constexpr int kMax = 256;
  const std::int32_t* exponent = FieldTables().exponent;
  const int e = n - k;
  if (n > 255 || k < 0) {
    return ERR_SYM_ECC;
  }
  if (e < 1) {
    return 0;
  }
  std::int32_t syndrome[kMax] = {};
  bool clean = true;
  syndrome[0] = 1;
  for (int j = 1; j <= e; ++j) {
    int s = 0;
    for (int i = 0; i < n; ++i) {
      s ^= GfMultiply(block[i], exponent[(i * j) % 255]);
    }
    syndrome[j] = s;
    clean = clean && s == 0;
  }
  if (clean) {
    return 0;
  }
  std::int32_t locator[kMax] = {};
  std::int32_t previous[kMax] = {};
  std::int32_t saved[kMax] = {};
  std::int32_t term[kMax] = {};
  locator[0] = 1;
  previous[0] = 1;
  int length = 0;
  int lastChange = 0;
  int lengthBefore = 0;
  int lastDiscrepancy = 1;
  for (int r = 1; r <= e; ++r) {
    int d = syndrome[r];
    for (int i = 1; i <= length; ++i) {
      d ^= GfMultiply(locator[i], syndrome[r - i]);
    }
    if (d == 0) {
      continue;
    }
    for (int i = 0; i <= r; ++i) {
      saved[i] = locator[i];
      term[i] = 0;
    }
    for (int i = 0; i <= lastChange && r - lastChange + i < kMax; ++i) {
      term[r - lastChange + i] = previous[i];
    }
    const int f = GfDivide(d, lastDiscrepancy);
    for (int i = r; i >= 0; --i) {
      locator[i] ^= GfMultiply(f, term[i]);
    }
    if (r - lastChange + lengthBefore > length) {
      for (int i = 0; i < kMax; ++i) {
        previous[i] = i <= r ? saved[i] : 0;
      }
      const int oldLength = length;
      length = r - lastChange + lengthBefore;
      lengthBefore = oldLength;
      lastChange = r;
      lastDiscrepancy = d;
    }
  }
  if (length > e / 2) {
    return ERR_RS_TOO_MANY_ERRORS;
  }
  std::int32_t positions[kMax];
  int found = 0;
  for (int t = 1; t <= 255; ++t) {
    int v = 1;
    for (int i = 1; i <= length; ++i) {
      v ^= GfMultiply(locator[i], exponent[(i * t) % 255]);
    }
    if (v == 0) {
      positions[found++] = 255 - t;
    }
  }
  if (found == 0) {
    return ERR_RS_NO_ROOTS;
  }
  std::int32_t evaluator[kMax] = {};
  for (int h = 1; h <= e; ++h) {
    int w = 0;
    const int top = h < length ? h : length;
    for (int i = 0; i <= top; ++i) {
      w ^= GfMultiply(locator[i], syndrome[h - i]);
    }
    evaluator[h] = w;
  }
  for (int j = 0; j < found; ++j) {
    const int p = positions[j];
    const int x = exponent[p];
    int num = 1;
    for (int h = 1; h <= e; ++h) {
      num ^= GfMultiply(evaluator[h], exponent[((255 - p) * h) % 255]);
    }
    int den = x;
    for (int q = 0; q < found; ++q) {
      if (q != j) {
        den = GfMultiply(den, 1 ^ GfDivide(exponent[positions[q]], x));
      }
    }
    const int value = GfDivide(GfMultiply(x, num), den);
    if (p >= n) {
      return ERR_SYM_ECC;
    }
    block[p] = static_cast<uint8>(block[p] ^ value);
  }
  return 0;
}

// Sj of the block evaluated term by term.
std::vector<int> ReferenceSyndromes(const std::vector<uint8>& block, int n, int e) {
  const std::int32_t* exponent = FieldTables().exponent;
  std::vector<int> s(static_cast<std::size_t>(e) + 1, 0);
  for (int j = 1; j <= e; ++j) {
    for (int i = 0; i < n; ++i) {
      s[j] ^= GfMultiply(block[i], exponent[(i * j) % 255]);
    }
  }
  return s;
}

// Runs both on copies of `received` and checks that they agree, and that a block reported clean
// is one the reference leaves alone. The syndromes a correction hands on must be those of the
// block it leaves, and a second correction from them must do what the reference does to that
// block. Returns the common result.
int CompareOn(const std::vector<uint8>& received, int n, int k) {
  std::vector<uint8> expected = received;
  std::vector<uint8> actual = received;
  std::vector<uint8> viaFlag = received;
  const int want = ReferenceCorrectBlock(expected.data(), n, k);
  const int got = CorrectBlock(actual.data(), n, k);
  bool clean = false;
  const int gotFlag = CorrectBlock(viaFlag.data(), n, k, &clean);
  EXPECT_EQ(got, want) << "n " << n << " k " << k;
  EXPECT_EQ(actual, expected) << "n " << n << " k " << k;
  EXPECT_EQ(gotFlag, want);
  EXPECT_EQ(viaFlag, expected);
  if (clean) {
    EXPECT_EQ(want, 0);
    EXPECT_EQ(expected, received);
  }
  std::vector<uint8> handed = received;
  BlockSyndromes after;
  const int gotAfter = CorrectBlock(handed.data(), n, k, &clean, &after);
  EXPECT_EQ(gotAfter, want);
  EXPECT_EQ(handed, expected);
  if (want == 0 && n <= 255 && n > k) {
    const std::vector<int> s = ReferenceSyndromes(handed, n, n - k);
    const std::vector<int> handedOn(after.s, after.s + (n - k) + 1);
    EXPECT_EQ(std::vector<int>(handedOn.begin() + 1, handedOn.end()),
              std::vector<int>(s.begin() + 1, s.end()))
        << "n " << n << " k " << k;
    std::vector<uint8> again = handed;
    std::vector<uint8> againReference = handed;
    EXPECT_EQ(CorrectBlockFrom(again.data(), n, k, after),
              ReferenceCorrectBlock(againReference.data(), n, k));
    EXPECT_EQ(again, againReference);
  }
  return want;
}

std::vector<uint8> ValidBlock(int k, int e, std::mt19937* rng) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(k));
  for (auto& d : data) {
    d = static_cast<std::uint8_t>((*rng)() & 0xFF);
  }
  std::vector<std::uint8_t> stream = data;
  const auto ecc = testkit::ReedSolomonCodewords(data, e);
  stream.insert(stream.end(), ecc.begin(), ecc.end());
  return std::vector<uint8>(stream.rbegin(), stream.rend());
}

TEST(CorrectBlockReference, EveryBlockShapeWithUpToTwoErrorsBeyondCapacity) {
  std::mt19937 rng(2024);
  int outcomes[4] = {};  // corrected or clean, too many, no roots, past the block
  for (int s = 0; s < SYMBOL_SIZE_COUNT; ++s) {
    const SymbolSize& size = SymbolSizeAt(s);
    const int e = BlockErrorCodewords(size);
    for (int b = 0; b < size.blockCount; ++b) {
      const int d = BlockDataCodewords(size, b);
      const int n = d + e;
      for (int errors = 0; errors <= e / 2 + 2; ++errors) {
        for (int trial = 0; trial < 4; ++trial) {
          std::vector<uint8> block = ValidBlock(d, e, &rng);
          for (int m = 0; m < errors; ++m) {
            // Positions may repeat: fewer distinct errors is a case worth having too.
            block[rng() % static_cast<unsigned>(n)] ^= static_cast<uint8>(1 + rng() % 255);
          }
          const int r = CompareOn(block, n, d);
          outcomes[r == 0 ? 0 : r == ERR_RS_TOO_MANY_ERRORS ? 1 : r == ERR_RS_NO_ROOTS ? 2 : 3]++;
        }
      }
    }
  }
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
  EXPECT_GT(outcomes[2], 0);
}

TEST(CorrectBlockReference, RandomBytesReachEveryFailure) {
  // Short blocks of random bytes: most are far from any codeword, and some miscorrect to an
  // error position past the block, the rarest outcome.
  std::mt19937 rng(99);
  int outcomes[4] = {};
  // The last two have more error codewords than any symbol: syndromes and locator terms past the
  // product tables.
  const int shapes[][2] = {{8, 3},   {12, 5},    {18, 8},   {22, 12}, {30, 18},
                           {44, 22}, {255, 187}, {160, 10}, {90, 0}};
  for (const auto& shape : shapes) {
    for (int trial = 0; trial < 10000; ++trial) {
      std::vector<uint8> block(static_cast<std::size_t>(shape[0]));
      for (auto& v : block) {
        v = static_cast<uint8>(rng() & 0xFF);
      }
      const int r = CompareOn(block, shape[0], shape[1]);
      outcomes[r == 0 ? 0 : r == ERR_RS_TOO_MANY_ERRORS ? 1 : r == ERR_RS_NO_ROOTS ? 2 : 3]++;
      if (shape[0] >= 90 && trial >= 200) {
        break;
      }
    }
  }
  EXPECT_GT(outcomes[1], 0);
  EXPECT_GT(outcomes[2], 0);
  EXPECT_GT(outcomes[3], 0);
}

TEST(CorrectBlockReference, DegenerateShapes) {
  std::vector<uint8> block(256, 7);
  for (const auto& shape :
       {std::pair{256, 200}, std::pair{8, -1}, std::pair{8, 8}, std::pair{8, 9}, std::pair{1, 0}}) {
    CompareOn(block, shape.first, shape.second);
  }
}

}  // namespace
}  // namespace dm
