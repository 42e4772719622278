#include "ecc200/symbol_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ecc200/placement.h"
#include "ecc200/reed_solomon.h"
#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "tests/ecc200/decode_helpers.h"

namespace dm {
namespace {

using ecc200test::Decoded;
using ecc200test::DecodeModulesOf;
using ecc200test::MatrixOf;
using testkit::Modules;

Modules SymbolOf(const std::vector<std::uint8_t>& data, int rows, int columns) {
  Modules m;
  EXPECT_TRUE(testkit::EncodeSymbol(data, rows, columns, &m));
  return m;
}

char* const kSentinel = reinterpret_cast<char*>(0x1234);

TEST(DecodeSymbolTest, EntryChecks) {
  const Modules m = SymbolOf({66, 67, 129}, 10, 10);
  ModuleMatrix matrix = MatrixOf(m);
  char* text = kSentinel;
  std::uint32_t length = 77;
  EXPECT_EQ(DecodeSymbol(nullptr, &text, &length), ERR_SYM_ALLOC);
  EXPECT_EQ(DecodeSymbol(&matrix, nullptr, &length), ERR_SYM_ALLOC);
  matrix.magic = 0x2B128289;
  EXPECT_EQ(DecodeSymbol(&matrix, &text, &length), ERR_BAD_MAGIC);
  matrix = MatrixOf(m);
  matrix.symbology = 34;
  EXPECT_EQ(DecodeSymbol(&matrix, &text, &length), ERR_SYM_SYMBOLOGY);
  matrix = MatrixOf(m);
  matrix.modules = nullptr;
  EXPECT_EQ(DecodeSymbol(&matrix, &text, &length), ERR_SYM_ALLOC);
  matrix = MatrixOf(m);
  matrix.columns = 11;  // no size matches
  EXPECT_EQ(DecodeSymbol(&matrix, &text, &length), ERR_SYM_DECODE);
  EXPECT_EQ(text, kSentinel);  // failures before the text buffer leave the pointer alone
  EXPECT_EQ(length, 77u);

  for (int symbology : {32, 33}) {
    for (int version : {0, 2}) {
      matrix = MatrixOf(m);
      matrix.symbology = symbology;
      matrix.version = version;
      text = nullptr;
      ASSERT_EQ(DecodeSymbol(&matrix, &text, &length), 0);
      EXPECT_EQ(std::string(text, length), "AB");
      DmFree(text);
    }
  }
  // A null length is accepted.
  matrix = MatrixOf(m);
  ASSERT_EQ(DecodeSymbol(&matrix, &text, nullptr), 0);
  EXPECT_EQ(std::string(text), "AB");
  DmFree(text);
}

TEST(DecodeSymbolTest, BlankDataRegionsAreRefused) {
  // All-light data regions give all-zero codewords, which Reed-Solomon accepts; they must not
  // read as a symbol, with or without its finder and clock patterns.
  for (const bool withPatterns : {false, true}) {
    Modules m;
    ASSERT_TRUE(testkit::EncodeSymbol({66}, 10, 10, &m));
    for (int r = 1; r < 9; ++r) {
      for (int c = 1; c < 9; ++c) {
        m.cells[r * 10 + c] = 0;
      }
    }
    if (!withPatterns) {
      m.cells.assign(100, 0);
    }
    EXPECT_EQ(DecodeModulesOf(m).status, ERR_SYM_DECODE) << withPatterns;
  }
}

TEST(DecodeSymbolTest, TextPointerAndLengthOnFailuresAfterTheBuffer) {
  const Modules invalid = SymbolOf({66, 242}, 10, 10);
  const ModuleMatrix bad = MatrixOf(invalid);
  char* text = kSentinel;
  std::uint32_t length = 77;
  EXPECT_EQ(DecodeSymbol(&bad, &text, &length), ERR_SYM_DECODE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 77u);
  // A Base 256 field longer than the data: the length is set to 0 as well.
  const Modules base =
      SymbolOf({231, static_cast<std::uint8_t>((200 + 149 * 2 % 255 + 1) % 256)}, 10, 10);
  const ModuleMatrix matrix = MatrixOf(base);
  text = kSentinel;
  EXPECT_EQ(DecodeSymbol(&matrix, &text, &length), ERR_SYM_DECODE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(DmAllocStats().live, 0);
}

// Every allocation of the pipeline, made to fail in turn, fails the decode, frees everything
// and sets the text pointer by the rules; the placement table is the third allocation.
TEST(DecodeSymbolTest, EveryAllocationFailureFailsCleanly) {
  for (const auto& [rows, columns] : std::vector<std::pair<int, int>>{{10, 10}, {52, 52}}) {
    const Modules m = SymbolOf({66, 67, 68}, rows, columns);
    const ModuleMatrix matrix = MatrixOf(m);
    DmAllocResetStats();
    char* text = nullptr;
    ASSERT_EQ(DecodeSymbol(&matrix, &text, nullptr), 0);
    DmFree(text);
    const long long count = DmAllocStats().allocations;
    ASSERT_EQ(count, 3 + 2 * testkit::SymbolBlocks(rows, columns) + 1);
    for (long long k = 1; k <= count; ++k) {
      DmAllocResetStats();
      DmAllocFailAt(k);
      text = kSentinel;
      EXPECT_EQ(DecodeSymbol(&matrix, &text, nullptr), ERR_SYM_DECODE) << rows << " k=" << k;
      DmAllocFailAt(0);
      EXPECT_EQ(DmAllocStats().live, 0) << k;
      EXPECT_EQ(text, k == count ? nullptr : kSentinel) << k;
    }
  }
}

// 8 x 96 and 12 x 64 have the 768 modules of 16 x 48. A 16 x 48 symbol handed over in either
// shape still reads as 16 x 48, as it did before the extended rectangles; an extended rectangle
// of that shape reads as itself, damaged as far as its correction allows.
TEST(DecodeSymbolTest, ProductCollisionsWithSixteenByFortyEight) {
  const Modules wide = SymbolOf({66, 67, 68}, 16, 48);
  for (const auto& [rows, columns] : std::vector<std::pair<int, int>>{{8, 96}, {12, 64}}) {
    Modules reshaped = wide;
    reshaped.rows = rows;
    reshaped.columns = columns;
    const Decoded asWide = DecodeModulesOf(reshaped);
    ASSERT_EQ(asWide.status, 0) << rows << "x" << columns;
    EXPECT_EQ(asWide.text, "ABC");

    Modules own = SymbolOf({72, 73}, rows, columns);
    const int half = (testkit::SymbolTotalCodewords(rows, columns) -
                      testkit::SymbolDataCodewords(rows, columns)) /
                     2;
    std::vector<int> positions;
    for (int k = 0; k < half; ++k) {
      positions.push_back(2 * k);
    }
    ASSERT_TRUE(testkit::CorruptCodewords(&own, positions));
    const Decoded d = DecodeModulesOf(own);
    ASSERT_EQ(d.status, 0) << rows << "x" << columns;
    EXPECT_EQ(d.text, "GH");
  }
  EXPECT_EQ(DmAllocStats().live, 0);
}

std::string Expected(const ecc200test::ZintFixture& f) {
  return f.input;
}

TEST(ZintFixtureTest, EverySizeAndSchemeDecodes) {
  const auto fixtures = ecc200test::LoadZintFixtures();
  std::set<std::pair<int, int>> sizes;
  std::set<std::string> schemes;
  for (const auto& f : fixtures) {
    const Decoded d = DecodeModulesOf(f.symbol);
    ASSERT_EQ(d.status, 0) << f.command;
    EXPECT_EQ(d.text, Expected(f)) << f.command;
    sizes.insert({f.rows, f.columns});
    schemes.insert(f.scheme);
  }
  EXPECT_EQ(static_cast<int>(sizes.size()), SYMBOL_SIZE_COUNT);  // the extended rectangles too
  EXPECT_EQ(schemes.size(), 6u);
}

// EDIFACT runs that zint ends with one or two ASCII codewords and no Unlatch.
TEST(ZintFixtureTest, EdifactRunsEndedInAscii) {
  const auto fixtures = ecc200test::LoadZintFixtures("zint_edifact_end.txt");
  ASSERT_GE(fixtures.size(), 4u);
  for (const auto& f : fixtures) {
    const Decoded d = DecodeModulesOf(f.symbol);
    ASSERT_EQ(d.status, 0) << f.command;
    EXPECT_EQ(d.text, Expected(f)) << f.command;
  }
}

// The test kit's encoder, given the data codewords zint chose, must draw zint's symbol module
// for module: placement, Reed-Solomon, interleaving and patterns of both agree.
TEST(ZintFixtureTest, EncoderDrawsZintsSymbols) {
  for (const auto& f : ecc200test::LoadZintFixtures()) {
    SymbolSize size{};
    ASSERT_EQ(LookupSymbolSizeByDims(f.rows, f.columns, &size), 0);
    const ModuleExtent map = MappingMatrixSize(size);
    std::vector<uint8> mapping(static_cast<std::size_t>(map.rows) * map.columns);
    StripFinderPatterns(f.symbol.cells.data(), mapping.data(), size);
    std::vector<uint8> codewords(TotalCodewords(size), 0);
    ASSERT_EQ(ReadCodewords(mapping.data(), codewords.data(), TotalCodewords(size), map.rows,
                            map.columns),
              0);
    const std::vector<std::uint8_t> data(codewords.begin(), codewords.begin() + size.dataCodewords);
    Modules drawn;
    ASSERT_TRUE(testkit::EncodeSymbol(data, f.rows, f.columns, &drawn));
    EXPECT_EQ(drawn.cells, f.symbol.cells) << f.command;
  }
}

struct SchemeText {
  testkit::Scheme scheme;
  std::string text;
};

const SchemeText kSchemeTexts[] = {
    {testkit::Scheme::Ascii, std::string("Ab 12345 \x01\x80\xFF", 12)},
    {testkit::Scheme::C40, "HELLO, world! \x1F\x7F\xC1~"},
    {testkit::Scheme::Text, "hello, WORLD! `{}"},
    {testkit::Scheme::X12, "ABC*123>XY\rZ"},
    {testkit::Scheme::Edifact, "EDI:FACT.123?^"},
    {testkit::Scheme::Base256, std::string("\x00\x01\xFE\xFF binary", 11)},
};

TEST(TestKitSymbolTest, EverySizeAndSchemeRoundTrips) {
  auto sizes = testkit::AllSymbolSizes();
  for (const auto& extended : testkit::ExtendedRectangleSizes()) {
    sizes.push_back(extended);
  }
  for (const auto& [rows, columns] : sizes) {
    for (const SchemeText& st : kSchemeTexts) {
      // As much of the text as the size holds.
      std::string text = st.text;
      Modules m;
      while (!text.empty() && !testkit::EncodeText(text, st.scheme, &m, rows, columns)) {
        text.pop_back();
      }
      if (text.empty()) {
        continue;
      }
      const Decoded d = DecodeModulesOf(m);
      ASSERT_EQ(d.status, 0) << rows << "x" << columns << " " << static_cast<int>(st.scheme);
      EXPECT_EQ(d.text, text) << rows << "x" << columns << " " << static_cast<int>(st.scheme)
                              << ": " << d.text;
    }
  }
}

TEST(TestKitSymbolTest, EdifactEndingsAtTheSymbolsEnd) {
  // The latch and whole groups of four characters take 1 + 3g codewords; what the symbol has
  // left after them decides the ending. A Pad adds nothing to the text.
  struct Case {
    std::string text;
    int rows, columns;
    std::string expected;
  };
  const Case cases[] = {
      {"ABCDE", 12, 12, "ABCDE"},                    // one codeword left: one ASCII character
      {"ABCD", 12, 12, "ABCD"},                      // one codeword left: the Pad
      {"ABCDEFGHIJKLMN", 16, 16, "ABCDEFGHIJKLMN"},  // two left: two ASCII characters
      {"ABCDEFGHIJKLM", 16, 16, "ABCDEFGHIJKLM"},    // two left: ASCII and the Pad
      {"ABCDEFGHIJKL", 8, 32, "ABCDEFGHIJKL"},       // the last group ends the data
      {"ABCDEFGHIJ", 16, 16, "ABCDEFGHIJ"},          // five left: Unlatch in the last group
  };
  for (const Case& c : cases) {
    Modules m;
    ASSERT_TRUE(testkit::EncodeText(c.text, testkit::Scheme::Edifact, &m, c.rows, c.columns))
        << c.text;
    const Decoded d = DecodeModulesOf(m);
    ASSERT_EQ(d.status, 0) << c.text;
    EXPECT_EQ(d.text, c.expected) << c.text;
  }
}

// Stream positions of block j are those k with k mod B = j, data and error codewords alike.
std::vector<int> PositionsOfBlock(int total, int blocks, int block) {
  std::vector<int> p;
  for (int k = block; k < total; k += blocks) {
    p.push_back(k);
  }
  return p;
}

TEST(DecodeSymbolTest, CorrectsHalfTheErrorCodewordsInEveryBlock) {
  std::mt19937 rng(2024);
  for (const auto& [rows, columns] : std::vector<std::pair<int, int>>{
           {52, 52}, {72, 72}, {144, 144}, {16, 48}, {10, 10}, {8, 96}, {26, 40}, {26, 64}}) {
    SymbolSize size{};
    ASSERT_EQ(LookupSymbolSizeByDims(rows, columns, &size), 0);
    const int total = TotalCodewords(size);
    const int half = BlockErrorCodewords(size) / 2;
    Modules m;
    std::string text = "Correct me 0123456789";
    while (!testkit::EncodeText(text, testkit::Scheme::Ascii, &m, rows, columns)) {
      text.pop_back();
    }
    const std::string clean = DecodeModulesOf(m).text;
    std::vector<std::vector<int>> chosen;
    for (int b = 0; b < size.blockCount; ++b) {
      auto p = PositionsOfBlock(total, size.blockCount, b);
      std::shuffle(p.begin(), p.end(), rng);
      chosen.push_back(p);
      p.resize(half);
      ASSERT_TRUE(testkit::CorruptCodewords(&m, p));
    }
    const Decoded d = DecodeModulesOf(m);
    ASSERT_EQ(d.status, 0) << rows << "x" << columns;
    EXPECT_EQ(d.text, clean);
    // One more error in the last block is beyond correction.
    ASSERT_TRUE(testkit::CorruptCodewords(&m, {chosen.back()[half]}));
    EXPECT_EQ(DecodeModulesOf(m).status, ERR_SYM_DECODE) << rows << "x" << columns;
  }
}

// A received 10 x 10 block (lowest power first) whose syndromes are 1, 0, X^2, 0, X^4 for
// X = alpha^2: the locator (1 + X x)^2 has one double root, so the first correction changes one
// codeword and succeeds without producing a codeword.
std::vector<uint8> DoubleRootBlock() {
  const auto& exp = FieldTables().exponent;
  const int x2 = exp[4];
  const int target[5] = {1, 0, x2, 0, GfMultiply(x2, x2)};
  // Solve sum over i < 5 of r_i alpha^(i j) = S_j, j = 1..5, by Gaussian elimination.
  int a[5][6];
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 5; ++i) {
      a[j][i] = exp[(i * (j + 1)) % 255];
    }
    a[j][5] = target[j];
  }
  for (int col = 0; col < 5; ++col) {
    int pivot = col;
    while (a[pivot][col] == 0) {
      ++pivot;
    }
    std::swap(a[pivot], a[col]);
    const int inv = GfDivide(1, a[col][col]);
    for (int k = 0; k < 6; ++k) {
      a[col][k] = GfMultiply(a[col][k], inv);
    }
    for (int row = 0; row < 5; ++row) {
      if (row != col && a[row][col] != 0) {
        const int f = a[row][col];
        for (int k = 0; k < 6; ++k) {
          a[row][k] ^= GfMultiply(f, a[col][k]);
        }
      }
    }
  }
  std::vector<uint8> block(8, 0);
  for (int i = 0; i < 5; ++i) {
    block[i] = static_cast<uint8>(a[i][5]);
  }
  return block;
}

TEST(DecodeSymbolTest, ACorrectionTheSecondRunWouldChangeFails) {
  std::vector<uint8> block = DoubleRootBlock();
  ASSERT_EQ(CorrectBlock(block.data(), 8, 3), 0);
  const std::vector<uint8> once = block;
  const int again = CorrectBlock(block.data(), 8, 3);
  EXPECT_TRUE(again != 0 || block != once);

  const std::vector<uint8> received = DoubleRootBlock();
  const std::vector<std::uint8_t> stream(received.rbegin(), received.rend());
  Modules m;
  ASSERT_TRUE(testkit::PlaceCodewords(stream, 10, 10, &m));
  EXPECT_EQ(DecodeModulesOf(m).status, ERR_SYM_DECODE);
}

TEST(DecodeSymbolTest, MacroOnlyStreamsFitTheTextBuffer) {
  for (const auto& [rows, columns] :
       std::vector<std::pair<int, int>>{{10, 10}, {144, 144}, {8, 18}}) {
    const int n = testkit::SymbolDataCodewords(rows, columns);
    std::vector<std::uint8_t> data(n, 237);
    data[0] = 236;
    const Decoded d = DecodeModulesOf(SymbolOf(data, rows, columns));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.length, 7u * n + 2);
  }
}

// Decodes from several threads at once; nothing is shared between calls.
TEST(DecodeSymbolTest, DecodesFromSeveralThreads) {
  std::vector<Modules> symbols;
  std::vector<std::string> expected;
  const char* texts[] = {"thread one", "THREAD TWO 22", "thread three, longer text here"};
  for (const auto& [rows, columns] :
       std::vector<std::pair<int, int>>{{10, 10}, {26, 26}, {52, 52}, {144, 144}, {16, 48}}) {
    for (const char* t : texts) {
      Modules m;
      std::string text(t);
      while (!testkit::EncodeText(text, testkit::Scheme::Text, &m, rows, columns)) {
        text.pop_back();
      }
      // Damage within reach of correction, so the Reed-Solomon stage works too.
      ASSERT_TRUE(testkit::CorruptCodewords(&m, {0, 1}));
      symbols.push_back(m);
      const Decoded d = DecodeModulesOf(m);
      ASSERT_EQ(d.status, 0);
      expected.push_back(d.text);
    }
  }
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        for (std::size_t i = 0; i < symbols.size(); ++i) {
          const std::size_t k = (i + t) % symbols.size();
          const ModuleMatrix matrix = MatrixOf(symbols[k]);
          char* text = nullptr;
          std::uint32_t length = 0;
          if (DecodeSymbol(&matrix, &text, &length) != 0 ||
              std::string(text, length) != expected[k]) {
            ++failures[t];
          }
          DmFree(text);
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
  }
}

}  // namespace
}  // namespace dm
