/*
 * Pins down CorrectBlock on small blocks whose outcome is known in advance: clean, corrected, and
 * each way of being refused. ValidBlock supplies codewords, the tests change bytes by XOR, and the
 * result is compared with the original or the received block. Most cases use 8 bytes with 3 of
 * data, so 5 error codewords correct two errors. The generators have fixed seeds, and the field
 * tables are checked on their own first.
 */
#include "ecc200/reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ecc200/symbol_size.h"
#include "testkit/encoder.h"

namespace dm {
namespace {

// A valid block of k random data codewords and e error codewords, lowest power first.
std::vector<uint8> ValidBlock(int k, int e, std::mt19937* rng) {
  std::vector<std::uint8_t> data(k);
  for (auto& d : data) {
    d = static_cast<std::uint8_t>((*rng)() & 0xFF);
  }
  std::vector<std::uint8_t> stream = data;
  const auto ecc = testkit::ReedSolomonCodewords(data, e);
  stream.insert(stream.end(), ecc.begin(), ecc.end());
  // The encoder's stream has the data first, highest power leading, while a block is indexed by
  // power. Reversing puts the error codewords in block[0] to block[e - 1] and the first data
  // codeword last.
  return std::vector<uint8>(stream.rbegin(), stream.rend());
}

TEST(FieldTest, TablesAndOperations) {
  const GfTables& t = FieldTables();
  EXPECT_EQ(t.exponent[0], 1);
  EXPECT_EQ(t.exponent[8], 0x2D);  // 0x100 reduced by 0x12D
  EXPECT_EQ(t.exponent[255], 1);
  // The logarithm of 1 is stored as 255 and not 0, so the loop reduces by 255 before it looks up
  // the power. Zero has no logarithm and gets a negative marker.
  EXPECT_EQ(t.logarithm[1], 255);
  EXPECT_EQ(t.logarithm[0], -255);
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(t.exponent[t.logarithm[a] % 255], a);
    EXPECT_EQ(GfMultiply(a, 0), 0);
    EXPECT_EQ(GfDivide(0, a), 0);
    EXPECT_EQ(GfMultiply(GfDivide(1, a), a), 1);
  }
}

TEST(CorrectBlockTest, CleanBlocksAreLeftAlone) {
  // All zeros is a codeword of any linear code, so this block has nothing to correct.
  std::vector<uint8> zero(8, 0);
  EXPECT_EQ(CorrectBlock(zero.data(), 8, 3), 0);
  EXPECT_EQ(zero, std::vector<uint8>(8, 0));
  std::mt19937 rng(7);
  const auto valid = ValidBlock(3, 5, &rng);
  auto block = valid;
  EXPECT_EQ(CorrectBlock(block.data(), 8, 3), 0);
  EXPECT_EQ(block, valid);
  // No error codewords: nothing to check.
  EXPECT_EQ(CorrectBlock(block.data(), 8, 8), 0);
}

TEST(CorrectBlockTest, TwoErrorsOfFiveAreCorrectedAndThreeRefused) {
  std::mt19937 rng(11);
  for (int a = 0; a < 8; ++a) {
    for (int b = a + 1; b < 8; ++b) {
      const auto valid = ValidBlock(3, 5, &rng);
      auto block = valid;
      // 1 + rng() % 255 lies in 1 to 255, so the XOR changes the byte for certain; a and b differ,
      // which makes exactly two errors.
      block[a] ^= static_cast<uint8>(1 + rng() % 255);
      block[b] ^= static_cast<uint8>(1 + rng() % 255);
      ASSERT_EQ(CorrectBlock(block.data(), 8, 3), 0) << a << "," << b;
      EXPECT_EQ(block, valid);
      EXPECT_EQ(CorrectBlock(block.data(), 8, 3), 0);
      EXPECT_EQ(block, valid);
      for (int c = b + 1; c < 8; ++c) {
        auto three = valid;
        three[a] ^= static_cast<uint8>(1 + rng() % 255);
        three[b] ^= static_cast<uint8>(1 + rng() % 255);
        three[c] ^= static_cast<uint8>(1 + rng() % 255);
        const auto received = three;
        // Codewords of this shape differ in at least 6 bytes, so a block three changes from one is
        // at least three from every other. No correction of two bytes can reach a wrong codeword.
        EXPECT_EQ(CorrectBlock(three.data(), 8, 3), ERR_RS_TOO_MANY_ERRORS);
        EXPECT_EQ(three, received);
      }
    }
  }
}

TEST(CorrectBlockTest, HalfTheErrorCodewordsOfTheLongestBlock) {
  // 48 x 48: one block of 174 data and 68 error codewords.
  std::mt19937 rng(5);
  const auto valid = ValidBlock(174, 68, &rng);
  auto block = valid;
  // Shuffling a list of all positions keeps the chosen ones distinct; independent draws could
  // repeat and give fewer errors.
  std::vector<int> positions(242);
  for (int i = 0; i < 242; ++i) {
    positions[i] = i;
  }
  std::shuffle(positions.begin(), positions.end(), rng);
  for (int i = 0; i < 34; ++i) {
    block[positions[i]] ^= static_cast<uint8>(1 + rng() % 255);
  }
  ASSERT_EQ(CorrectBlock(block.data(), 242, 174), 0);
  EXPECT_EQ(block, valid);
  // The block is valid again here, so this change and the 34 below make 35 errors, one past 68 /
  // 2. Which failure is reported depends on the errors, so only success is ruled out.
  block[positions[0]] ^= 1;
  for (int i = 1; i < 35; ++i) {
    block[positions[i]] ^= static_cast<uint8>(1 + rng() % 255);
  }
  EXPECT_NE(CorrectBlock(block.data(), 242, 174), 0);
}

TEST(CorrectBlockTest, ErrorLocatedPastTheBlock) {
  // x^3 g(x) is a codeword of the full-length code; dropping its x^8 term leaves an 8-byte
  // block whose one error sits at position 8, outside the block.
  std::vector<int> g = {1};  // lowest power first
  for (int i = 1; i <= 5; ++i) {
    std::vector<int> next(g.size() + 1, 0);
    for (std::size_t j = 0; j < g.size(); ++j) {
      // Multiplies g by (x + exponent[i]): this line is the product with x, the next the product
      // with the constant. The first round turns {1} into {exponent[1], 1}.
      next[j + 1] ^= g[j];
      next[j] ^= GfMultiply(g[j], FieldTables().exponent[i]);
    }
    g = next;
  }
  std::vector<uint8> block(8, 0);
  // g has six coefficients; j stops at 4, so the leading 1 that belongs at position 8 is left out.
  for (int j = 0; j < 5; ++j) {
    block[3 + j] = static_cast<uint8>(g[j]);
  }
  EXPECT_EQ(CorrectBlock(block.data(), 8, 3), ERR_SYM_ECC);
}

TEST(CorrectBlockTest, LocatorWithoutRoots) {
  std::mt19937 rng(3);
  bool found = false;
  // Random blocks are tried until one has a locator short enough to pass the length check but
  // without roots; the bound ends the search if none turns up.
  for (int attempt = 0; attempt < 200000 && !found; ++attempt) {
    std::vector<uint8> block(8);
    for (auto& b : block) {
      b = static_cast<uint8>(rng() & 0xFF);
    }
    const auto received = block;
    const int status = CorrectBlock(block.data(), 8, 3);
    if (status == ERR_RS_NO_ROOTS) {
      found = true;
      EXPECT_EQ(block, received);
    }
  }
  EXPECT_TRUE(found);
}

TEST(CorrectBlockTest, BlocksLongerThanTheFieldAreRefused) {
  // The zero block would pass as clean at a permitted length, so the refusal comes from the length
  // of 256 alone.
  std::vector<uint8> block(256, 0);
  EXPECT_EQ(CorrectBlock(block.data(), 256, 200), ERR_SYM_ECC);
}

}  // namespace
}  // namespace dm
