/*
 * Runs hand-built Data Matrix codeword streams through DecodeDataCodewords and compares the
 * status, text and length with expected values. Pair, Cat and Randomized255 build the packed and
 * randomized parts of a stream, and Decode places error codewords behind it and supplies a text
 * buffer of the usual size. Tests about array bounds, small buffers or a null length call the
 * decoder directly, because they must choose those arguments themselves. The last test checks the
 * value-mapping, EDIFACT-unpacking and unrandomizing helpers on their own.
 */
#include "ecc200/encodation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ecc200/symbol_size.h"

namespace dm {
namespace {

using Bytes = std::vector<uint8>;

// On a failed decode text stays empty, but length still holds whatever the decoder left there.
struct Result {
  int status;
  std::string text;
  std::uint32_t length;
};

// Decodes `data` as the n data codewords of a symbol whose error codewords follow as `tail`
// (operands past the data come from there), with the buffer the pipeline gives.
Result Decode(const Bytes& data, const Bytes& tail = Bytes(8, 0)) {
  // The decoder is told both sizes: the whole array, and n, where data ends. Without the tail, an
  // operand just past n would have nothing to read.
  Bytes all = data;
  all.insert(all.end(), tail.begin(), tail.end());
  const int n = static_cast<int>(data.size());
  // The 0xEE filling makes a missing terminator visible, since a zeroed buffer would pass the
  // check below by luck. The odd start value of length does the same for a length that is not
  // written.
  std::vector<uint8> text(TEXT_BYTES_PER_CODEWORD * n + TEXT_EXTRA_BYTES, 0xEE);
  std::uint32_t length = 12345;
  const int status = DecodeDataCodewords(text.data(), static_cast<int>(text.size()), &length,
                                         all.data(), static_cast<int>(all.size()), n);
  Result r{status, {}, length};
  if (status == 0) {
    EXPECT_EQ(text[length], 0) << "terminator";
    r.text.assign(reinterpret_cast<const char*>(text.data()), length);
  }
  return r;
}

// Applies the Base 256 randomizing, so that a table can state plain values. The position counts
// from 1 over the data codewords, so behind a latch in first place the length codeword has
// position 2. For value 3 there: 149 * 2 = 298, 298 % 255 = 43, and 3 + 43 + 1 = 47.
uint8 Randomized255(int value, int position) {
  return static_cast<uint8>((value + (149 * position) % 255 + 1) % 256);
}

// C40 / Text / X12 pair of three values.
Bytes Pair(int a, int b, int c) {
  // Pair(14, 15, 16) gives 22400 + 600 + 16 + 1 = 23017, which is 89 * 256 + 233, so the codewords
  // are 89 and 233. The added 1 means that no triplet packs to 0 0.
  const int v = 1600 * a + 40 * b + c + 1;
  return {static_cast<uint8>(v / 256), static_cast<uint8>(v % 256)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// The two headers differ only in their sixth byte, 0x35 against 0x36. Both macros share the same
// trailer.
const std::string kMacro05("\x5B\x29\x3E\x1E\x30\x35\x1D", 7);
const std::string kMacro06("\x5B\x29\x3E\x1E\x30\x36\x1D", 7);
const std::string kTrailer("\x1E\x04", 2);

// expected is a std::string rather than a C string because some texts contain zero bytes.
struct Case {
  const char* name;
  Bytes codewords;
  std::string expected;
};

TEST(DecodeDataCodewordsTest, RenderingsOfStreams) {
  using std::string;
  // Some rows traced. ECI 130, 1 is (130 - 128) * 254 + (1 - 1) + 127 = 635. C40 triplet 1, 30, 14
  // is Shift 2, Upper Shift, then 'A', so 0x41 + 0x80 = 0xC1. The C40 pair 255, 255 is 65535 - 1 =
  // 65534 = 40 * 1600 + 38 * 40 + 14, giving '[', 'Y' and 'A'. EDIFACT 0x04 0x20 0xC4 splits into
  // the six-bit values 1, 2, 3, 4, hence "ABCD"; value 31 unlatches, and ASCII resumes at the next
  // whole codeword.
  const Case cases[] = {
      {"ascii and pad", {66, 67, 129}, "AB"},
      {"codeword 1 gives a zero byte", {1, 1, 66}, string("\0\0A", 3)},
      {"high ascii", {128}, "\x7F"},
      {"digit pairs", {142, 130, 229}, "120099"},
      {"everything after the first pad is ignored", {66, 129, 242, 236}, "A"},
      {"macro 05 with pad", {236, 66, 129}, kMacro05 + "A" + kTrailer},
      {"macro 05 filling the data", {236, 66}, kMacro05 + "A" + kTrailer},
      {"macro keeps a zero data byte before its trailer",
       {236, 66, 1, 129},
       kMacro05 + string("A\0", 2) + kTrailer},
      {"macro 06 anywhere", {66, 237, 67}, "A" + kMacro06 + "B" + kTrailer},
      {"macro ends at a latch: no trailer", {236, 66, 230, 254}, kMacro05 + "A"},
      {"fnc1 first writes nothing", {232, 66}, "A"},
      {"fnc1 in the middle is GS",
       {66, 232, 67},
       "A\x1D"
       "B"},
      {"fnc1 after macro header", {236, 232, 66}, kMacro05 + "A" + kTrailer},
      {"fnc1 after structured append", {233, 1, 2, 3, 232, 66}, "A"},
      {"fnc1 after both", {233, 1, 2, 3, 237, 232, 66}, kMacro06 + "A" + kTrailer},
      {"fnc1 at 4 without structured append", {66, 67, 68, 69, 232}, "ABCD\x1D"},
      {"reader programming", {234, 66}, "A"},
      {"upper shift", {235, 66}, "\xC1"},
      {"eci one codeword", {241, 4}, "\\000003"},
      {"eci two codewords", {241, 128, 1}, "\\000127"},
      {"eci two codewords 635", {241, 130, 1}, "\\000635"},
      {"eci three codewords", {241, 192, 1, 1}, "\\016383"},
      {"eci above 999999 keeps seven digits", {241, 207, 254, 254}, "\\1048638"},
      {"c40 shift 2 upper shift", Cat({{230}, Pair(1, 30, 14), {254}}), "\xC1"},
      {"c40 basic set", Cat({{230}, Pair(14, 15, 16), Pair(3, 4, 13), {254, 66}}), "ABC 09A"},
      {"c40 shift 1 value 0 writes nothing", Cat({{230}, Pair(0, 0, 14), {254}}), "A"},
      {"c40 shift 1 with upper shift", Cat({{230}, Pair(1, 30, 0), Pair(0, 3, 3), {254}}),
       "\x80  "},
      {"c40 shift 2 values", Cat({{230}, Pair(1, 0, 1), Pair(15, 1, 22), Pair(1, 28, 3), {254}}),
       "!:[a "},
      {"c40 fnc1 separates fields", Cat({{230}, Pair(14, 1, 27), Pair(15, 3, 3), {254}}),
       "A\x1D"
       "B  "},
      {"c40 fnc1 opening the data", Cat({{230}, Pair(1, 27, 14), {254}}), "A"},
      {"c40 fnc1 opening after structured append",
       Cat({{233, 1, 2, 3, 230}, Pair(1, 27, 14), {254}}), "A"},
      {"text fnc1 after a byte of the run", Cat({{239}, Pair(14, 1, 27), {254}}), "a\x1D"},
      {"c40 fnc1 after ascii data", Cat({{66, 230}, Pair(1, 27, 14), {254}}),
       "A\x1D"
       "A"},
      {"c40 upper shift before value 27 is literal",
       Cat({{230}, Pair(1, 30, 1), Pair(27, 3, 3), {254}}), "\xE0  "},
      {"c40 shift 3", Cat({{230}, Pair(2, 1, 3), {254}}), "a "},
      {"c40 shift carries into the next pair", Cat({{230}, Pair(3, 3, 2), Pair(1, 3, 3), {254}}),
       "  a  "},
      {"c40 values above the range", Cat({{230}, {255, 255}, {254}}), "[YA"},
      {"c40 single codeword left is ascii", Cat({{230}, Pair(14, 15, 16), {66}}), "ABCA"},
      {"c40 pair ending at n", Cat({{230}, Pair(14, 15, 16)}), "ABC"},
      {"c40 latch as the last codeword", {66, 230}, "A"},
      {"text sets", Cat({{239}, Pair(14, 3, 2), Pair(1, 2, 27), {254}}), "a A{"},
      {"text shift 3 grave", Cat({{239}, Pair(2, 0, 3), {254}}), "` "},
      {"x12", Cat({{238}, Pair(0, 1, 2), Pair(3, 4, 14), {254}}), "\r*> 0A"},
      {"x12 single codeword left is ascii", Cat({{238}, Pair(14, 15, 16), {66}}), "ABCA"},
      {"edifact groups", {240, 0x04, 0x20, 0xC4, 0x7C, 66, 67}, "ABCDAB"},
      {"edifact unlatch first value", {240, 0x7C, 66, 67}, "AB"},
      {"edifact unlatch second value", {240, 0x05, 0xF0, 66, 67}, "AAB"},
      {"edifact unlatch third value", {240, 0x04, 0x27, 0xC0, 67}, "ABB"},
      {"edifact unlatch fourth value", {240, 0x04, 0x20, 0xDF, 67}, "ABCB"},
      {"edifact upper values", {240, 0x83, 0x08, 0x5F, 67}, " 0!B"},
      {"edifact group ending at n", {240, 0x04, 0x20, 0xC4}, "ABCD"},
      {"edifact two ascii codewords after the groups", {240, 0x04, 0x20, 0xC4, 67, 68}, "ABCDBC"},
      {"edifact one ascii codeword after the groups", {240, 0x04, 0x20, 0xC4, 67}, "ABCDB"},
      {"edifact latch with two codewords left", {66, 240, 67, 68}, "ABC"},
      {"edifact latch as the last codeword", {66, 240}, "A"},
      {"base256 explicit length",
       {231, Randomized255(3, 2), Randomized255('x', 3), Randomized255(0, 4), Randomized255(255, 5),
        66},
       string("x\0\xFF"
              "A",
              4)},
      {"base256 length zero takes the rest",
       {231, Randomized255(0, 2), Randomized255('a', 3), Randomized255('b', 4)},
       "ab"},
      {"base256 then another latch",
       {231, Randomized255(1, 2), Randomized255('a', 3), 230, 254},
       "a"},
  };
  for (const Case& c : cases) {
    const Result r = Decode(c.codewords);
    // A failed status ends the whole test here, so the text checks below only run on a successful
    // decode.
    ASSERT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_EQ(r.length, c.expected.size()) << c.name;
  }
}

TEST(DecodeDataCodewordsTest, OperandsPastTheDataComeFromTheErrorCodewords) {
  // Upper Shift as the last data codeword takes the first error codeword.
  EXPECT_EQ(Decode({66, 235}, {10, 0}).text, "A\x89");
  // An ECI number is read past the data in the same way: operand 4 means 4 - 1 = 3.
  EXPECT_EQ(Decode({241}, {4, 0}).text, "\\000003");
  // A C40 latch one before the end reads its pair from the first error codeword.
  EXPECT_EQ(Decode({230, Pair(14, 15, 16)[0]}, {Pair(14, 15, 16)[1], 0}).text, "ABC");
  // Base 256 with a two-codeword length at the end: the field runs past the data.
  EXPECT_EQ(Decode({231, Randomized255(250, 2)}, {0, 0}).status, ERR_SYM_BASE256);
}

TEST(DecodeDataCodewordsTest, Base256LongLengthUsesTwoCodewords) {
  // Lengths from 250 up are split: (250 - 249) * 250 + 10 = 260.
  Bytes cw = {231, Randomized255(250, 2), Randomized255(10, 3)};  // 260 bytes
  std::string expected;
  for (int i = 0; i < 260; ++i) {
    // The new codeword's 1-based position is the size before the push plus one, so the first data
    // byte gets position 4.
    cw.push_back(Randomized255(i % 256, static_cast<int>(cw.size()) + 1));
    expected.push_back(static_cast<char>(i % 256));
  }
  const Result r = Decode(cw);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.text, expected);
}

// Status separates two kinds of failure: ECI operands out of range give ERR_SYM_ECI, while
// misplaced or undefined codewords and a pair of 0 0 give ERR_SYM_DECODE.
TEST(DecodeDataCodewordsTest, FailuresWhereACodewordIsInvalid) {
  struct Failure {
    const char* name;
    Bytes codewords;
    int status;
  };
  // ECI operands are bounded on both sides: the first fails at 0 and from 208 up, and later ones
  // fail at 0 and 255. A pair of 0 0 would unpack to 0 - 1, below the smallest triplet.
  const Failure cases[] = {
      {"macro 05 second", {66, 236}, ERR_SYM_DECODE},
      {"structured append second", {66, 233, 1, 2, 3}, ERR_SYM_DECODE},
      {"codeword 0", {0, 1, 66}, ERR_SYM_DECODE},
      {"codeword 0 after data", {66, 0}, ERR_SYM_DECODE},
      {"codeword 242", {242}, ERR_SYM_DECODE},
      {"codeword 255", {66, 255}, ERR_SYM_DECODE},
      {"eci 0", {241, 0}, ERR_SYM_ECI},
      {"eci 208", {241, 208, 1, 1}, ERR_SYM_ECI},
      {"eci 255", {241, 255}, ERR_SYM_ECI},
      {"eci second 0", {241, 128, 0}, ERR_SYM_ECI},
      {"eci second 255", {241, 150, 255}, ERR_SYM_ECI},
      {"eci third 255", {241, 192, 1, 255}, ERR_SYM_ECI},
      {"c40 pair 0 0", {230, 0, 0, 254}, ERR_SYM_DECODE},
      {"x12 pair 0 0", {238, 0, 0, 254}, ERR_SYM_DECODE},
  };
  for (const Failure& c : cases) {
    EXPECT_EQ(Decode(c.codewords).status, c.status) << c.name;
  }
}

TEST(DecodeDataCodewordsTest, Base256PastTheDataTerminatesWithLengthZero) {
  // The Base 256 length says 5 bytes, but only two codewords follow it.
  const Bytes cw = {66, 231, Randomized255(5, 3), 1, 2};
  std::vector<uint8> text(64, 0xEE);
  std::uint32_t length = 99;
  EXPECT_EQ(DecodeDataCodewords(text.data(), 64, &length, cw.data(), 5, 5), ERR_SYM_BASE256);
  EXPECT_EQ(length, 0u);
  // Text decoded before the failure stays in the buffer, terminated, although length is reset to
  // 0. Callers must therefore go by the status and not by the buffer's content.
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[1], 0);
  // A null length is accepted on every path.
  EXPECT_EQ(DecodeDataCodewords(text.data(), 64, nullptr, cw.data(), 5, 5), ERR_SYM_BASE256);
  const Bytes ok = {66, 67};
  EXPECT_EQ(DecodeDataCodewords(text.data(), 64, nullptr, ok.data(), 2, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data())), "AB");
}

// Streams whose operands lie past the end of the array they are given: every read stays
// inside (the array is exactly as long as the data, so ASan sees any stray read).
TEST(DecodeDataCodewordsTest, ReadsStayInsideTheArray) {
  // Each stream stops where its last latch, shift or ECI still wants codewords, or just after an
  // EDIFACT group. In {230, 89}, for example, the C40 pair lacks its second half.
  const Bytes streams[] = {
      {235},
      {241},
      {241, 128},
      {241, 192, 1},
      {230, 89},
      {66, 230, 89},
      {238, 89, 233, 89},
      {239, 1},
      {231},
      {231, Randomized255(250, 2)},
      {240, 4, 32, 196, 67},
  };
  for (const Bytes& s : streams) {
    const int n = static_cast<int>(s.size());
    auto* exact = new uint8[n];
    std::copy(s.begin(), s.end(), exact);
    std::vector<uint8> text(TEXT_BYTES_PER_CODEWORD * n + TEXT_EXTRA_BYTES);
    std::uint32_t length = 0;
    const int status =
        DecodeDataCodewords(text.data(), static_cast<int>(text.size()), &length, exact, n, n);
    // The exact outcome is left open among these three, as the subject is where reads land.
    // ERR_SYM_ECI is not accepted, so a cut-off ECI must not be reported as an invalid one. EXPECT
    // does not leave the loop, so the array is still freed.
    EXPECT_TRUE(status == 0 || status == ERR_SYM_DECODE || status == ERR_SYM_BASE256)
        << "stream of " << n << ": " << status;
    delete[] exact;
  }
}

TEST(DecodeDataCodewordsTest, MacroOnlyStreamFitsTheTextBuffer) {
  // 7 bytes per codeword, then the two trailer bytes and the terminator.
  for (int n : {1, 3, 8, 1558}) {
    Bytes cw(n, 237);
    // Macro 05 is valid only as the first codeword, while 237 may be repeated anywhere.
    cw[0] = 236;
    const Result r = Decode(cw);
    ASSERT_EQ(r.status, 0) << n;
    // The trailer is written once however many headers came before: three macros give 3 * 7 + 2 =
    // 23 bytes.
    EXPECT_EQ(r.length, 7u * n + 2) << n;
    EXPECT_EQ(r.text.substr(r.text.size() - 2), kTrailer);
  }
}

TEST(DecodeDataCodewordsTest, NoWritePassesTheEndOfASmallBuffer) {
  // With a buffer too small for the text, decoding fails instead of writing past its end.
  const Bytes cw = {236, 237, 237};
  // Three headers, the trailer and the terminator need 21 + 2 + 1 = 24 bytes, so every capacity up
  // to 23 must fail and 24, tried below, is just enough.
  for (int capacity = 1; capacity < 24; ++capacity) {
    auto* text = new uint8[capacity];
    std::uint32_t length = 0;
    const int status = DecodeDataCodewords(text, capacity, &length, cw.data(), 3, 3);
    EXPECT_EQ(status, ERR_SYM_DECODE) << capacity;
    delete[] text;
  }
  std::vector<uint8> text(24);
  EXPECT_EQ(DecodeDataCodewords(text.data(), 24, nullptr, cw.data(), 3, 3), 0);
}

TEST(EncodationHelpersTest, MapUnpackUnrandomize) {
  // The arguments are the value, the shift set (0 for the basic set), whether Upper Shift is
  // pending, and the encodation. Here 14 is 'A', 0x41, and Upper Shift adds 0x80.
  EXPECT_EQ(MapTripletValue(14, 0, true, C40), 0xC1);
  // A result of 0 stands for no output, which is why the C40 stream with Shift 1 value 0 yields
  // just "A". With Upper Shift pending the same value becomes 0x80 and is written.
  EXPECT_EQ(MapTripletValue(0, 1, false, C40), 0);
  EXPECT_EQ(MapTripletValue(0, 1, true, TEXT), 0x80);
  EXPECT_EQ(MapTripletValue(27, 2, false, C40), 0x60);
  EXPECT_EQ(MapTripletValue(29, 2, false, TEXT), 0x62);
  EXPECT_EQ(MapTripletValue(31, 3, false, TEXT), 127);
  EXPECT_EQ(MapTripletValue(32, 3, true, TEXT), 0);  // 128 + 128 wraps to nothing
  EXPECT_EQ(MapTripletValue(39, 0, false, X12), 'Z');
  const uint8 group[3] = {0x04, 0x20, 0xC4};
  int values[4];
  // 0 means that no unlatch was found and all four values are data.
  EXPECT_EQ(UnpackEdifactGroup(group, values), 0);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[3], 4);
  // 0x05 0xF0 starts with the six-bit values 1 and 31. The unlatch is in second place, and the
  // result is 2.
  const uint8 unlatch[3] = {0x05, 0xF0, 0x00};
  EXPECT_EQ(UnpackEdifactGroup(unlatch, values), 2);
  EXPECT_EQ(Unrandomize255(Randomized255(200, 17), 17), 200);
  // The offset at position 1 is 149 + 1 = 150, so 0 - 150 is negative and must wrap by 256 to 106.
  EXPECT_EQ(Unrandomize255(0, 1), 256 - 150);
}

}  // namespace
}  // namespace dm
