/*
 * Checks the detailed decoding entries, which return a SymbolMessage: the text together with what
 * the codewords meant, such as FNC1 role, ECI markers, macro, padding and Structured Append.
 * Stream tests hand codewords to DecodeCodewordsDetailed, often through DecodeStream, while symbol
 * tests encode or load a module grid, turn it into a ModuleMatrix and call DecodeSymbolDetailed.
 * The text comes in two renderings, RENDER_MESSAGE and RENDER_HOST, which differ in how Pad and a
 * final zero byte are treated. A successful message owns memory and must be passed to
 * ReleaseSymbolMessage; a failed one has null pointers and needs no release.
 */
#include "ecc200/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecc200/symbol_size.h"
#include "foundation/alloc.h"
#include "testkit/encoder.h"
#include "tests/ecc200/decode_helpers.h"

namespace dm {
namespace {

using Bytes = std::vector<uint8>;
using ecc200test::MatrixOf;
using std::string;

// C40 / Text / X12 pair of three values.
Bytes Pair(int a, int b, int c) {
  // Pair(1, 27, 14), the C40 form of FNC1 followed by 'A', gives 1600 + 1080 + 14 + 1 = 2695 = 10
  // * 256 + 135, so the codewords are 10 and 135.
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

const string kMacro05("\x5B\x29\x3E\x1E\x30\x35\x1D", 7);
const string kMacro06("\x5B\x29\x3E\x1E\x30\x36\x1D", 7);
const string kTrailer("\x1E\x04", 2);
// Built by count, because a string made from the literal "\0" would end at the zero and be empty.
const string kZero(1, '\0');

// The data codewords, with error codewords (zeros) after them as in a symbol.
struct Detailed {
  int status = 0;
  // After a successful decode the test that receives this must release it. The text member is a
  // separate copy.
  SymbolMessage m{};
  string text;
};

// Decodes data under the given rendering with tail zero codewords behind it. Only data.size()
// codewords count as data, so the zeros matter only to an operand that reaches past the end.
Detailed DecodeStream(const Bytes& data, int rendering, std::size_t tail = 8) {
  Bytes all = data;
  all.resize(data.size() + tail, 0);
  Detailed d;
  const DecodeOptions options{rendering};
  d.status = DecodeCodewordsDetailed(all.data(), static_cast<int>(all.size()),
                                     static_cast<int>(data.size()), &options, &d.m);
  // On failure bytes is null, so neither the terminator nor the text may be read.
  if (d.status == 0) {
    EXPECT_EQ(d.m.bytes[d.m.length], 0) << "terminator";
    d.text.assign(reinterpret_cast<const char*>(d.m.bytes), d.m.length);
  }
  return d;
}

struct RenderCase {
  const char* name;
  Bytes codewords;
  string message;
  string host;
};

// The message drops the Pad; the host's text keeps its zero byte, which a Macro trailer
// replaces. Everything else reads the same in both.
TEST(RenderingTest, MessageAndHostTexts) {
  // The two rows with a zero data byte show the host rule. In {236, 66, 1, 129} codeword 1 writes
  // a zero and Pad adds another; the trailer replaces the Pad's zero and the data zero survives.
  // In {236, 66, 1} the data zero is the last byte, so the host's trailer overwrites it, while the
  // message keeps it. A trailer appears only if the data ends in ASCII, by running out or at a
  // Pad, so a macro stream that ends with a run in another encodation has none.
  const RenderCase cases[] = {
      {"pad", {66, 67, 129}, "AB", "AB" + kZero},
      {"codewords after the first pad are not read", {66, 129, 129, 242}, "A", "A" + kZero},
      {"no pad", {66, 67}, "AB", "AB"},
      {"macro 05 with pad", {236, 66, 129}, kMacro05 + "A" + kTrailer, kMacro05 + "A" + kTrailer},
      {"macro 05 filling the data",
       {236, 66},
       kMacro05 + "A" + kTrailer,
       kMacro05 + "A" + kTrailer},
      {"macro, a zero data byte, then pad",
       {236, 66, 1, 129},
       kMacro05 + "A" + kZero + kTrailer,
       kMacro05 + "A" + kZero + kTrailer},
      // The host's trailer steps back over a final zero byte whatever wrote it.
      {"macro ending on a zero data byte",
       {236, 66, 1},
       kMacro05 + "A" + kZero + kTrailer,
       kMacro05 + "A" + kTrailer},
      {"macro 06 in the middle with pad",
       {66, 237, 67, 129},
       "A" + kMacro06 + "B" + kTrailer,
       "A" + kMacro06 + "B" + kTrailer},
      {"macro ends at a latch: no trailer", {236, 66, 230, 254}, kMacro05 + "A", kMacro05 + "A"},
      {"macro, a c40 run, then pad",
       {236, 66, 230, 254, 129},
       kMacro05 + "A" + kTrailer,
       kMacro05 + "A" + kTrailer},
      {"pad after a c40 run", Cat({{230}, Pair(14, 15, 16), {254, 129}}), "ABC", "ABC" + kZero},
      {"pad as the single codeword after c40", Cat({{230}, Pair(14, 15, 16), {129}}), "ABC",
       "ABC" + kZero},
      {"eci then pad", {241, 4, 66, 129}, "\\000003A", "\\000003A" + kZero},
      {"structured append then pad", {233, 30, 17, 254, 66, 129}, "A", "A" + kZero},
      {"c40 fnc1 is the ascii fnc1", Cat({{66, 230}, Pair(1, 27, 14), {254, 129}}),
       "A\x1D"
       "A",
       "A\x1D"
       "A" +
           kZero},
      {"fnc1 first writes nothing", {232, 66, 129}, "A", "A" + kZero},
  };
  for (const RenderCase& c : cases) {
    Detailed message = DecodeStream(c.codewords, RENDER_MESSAGE);
    Detailed host = DecodeStream(c.codewords, RENDER_HOST);
    ASSERT_EQ(message.status, 0) << c.name;
    ASSERT_EQ(host.status, 0) << c.name;
    EXPECT_EQ(message.text, c.message) << c.name;
    EXPECT_EQ(host.text, c.host) << c.name;
    // The existing entry is the message rendering.
    Bytes all = c.codewords;
    // The same eight zero codewords that DecodeStream adds, so both entries see identical input.
    all.resize(all.size() + 8, 0);
    const int n = static_cast<int>(c.codewords.size());
    std::vector<uint8> text(TEXT_BYTES_PER_CODEWORD * n + TEXT_EXTRA_BYTES);
    std::uint32_t length = 0;
    ASSERT_EQ(DecodeDataCodewords(text.data(), static_cast<int>(text.size()), &length, all.data(),
                                  static_cast<int>(all.size()), n),
              0);
    // Keeps the two entry points in step: a change to the message rendering that
    // DecodeDataCodewords does not share fails here.
    EXPECT_EQ(string(reinterpret_cast<const char*>(text.data()), length), c.message) << c.name;
    ReleaseSymbolMessage(&message.m);
    ReleaseSymbolMessage(&host.m);
  }
}

TEST(RenderingTest, FailuresAreTheSameInBoth) {
  // The last stream fails on its length: 200 at position 2 unrandomizes to 200 - 44 = 156 bytes,
  // and none follow.
  const Bytes streams[] = {{66, 0}, {66, 236}, {242}, {241, 0}, {231, 200}};
  for (const Bytes& s : streams) {
    for (int rendering : {RENDER_MESSAGE, RENDER_HOST}) {
      Detailed d = DecodeStream(s, rendering);
      EXPECT_NE(d.status, 0) << int(s[0]) << " " << rendering;
      // Null pointers after a failure are what let the loop go on without a release.
      EXPECT_EQ(d.m.bytes, nullptr);
      EXPECT_EQ(d.m.ecis, nullptr);
    }
  }
  // An unknown rendering is refused rather than guessed.
  EXPECT_NE(DecodeStream({66}, 7).status, 0);
}

// position is the byte offset in the rendered text at which the marker's backslash stands, not a
// codeword index.
struct Eci {
  std::uint32_t position;
  std::uint32_t number;
};

struct MeaningCase {
  const char* name;
  Bytes codewords;
  string identifier;
  int fnc1;
  std::vector<Eci> ecis;
};

TEST(MeaningTest, Fnc1EciAndTheSymbologyIdentifier) {
  // The identifier's digit is 1 for plain data, 2 when FNC1 opens the data and 3 when it follows a
  // single letter or digit pair; an ECI adds 3 to it. Structured Append codewords do not count as
  // data before an FNC1, but a macro header does, so FNC1 behind one is plain. Positions, traced
  // for {66, 241, 10, 67, 241, 128, 1, 68}: 'A' is byte 0, the first marker takes bytes 1 to 7,
  // 'B' is byte 8, and the second marker starts at 9.
  const MeaningCase cases[] = {
      {"plain", {66, 67}, "]d1", FNC1_NONE, {}},
      {"gs1", {232, 131, 66}, "]d2", FNC1_FIRST, {}},
      {"gs1 opening a c40 run", Cat({{230}, Pair(1, 27, 14), {254}}), "]d2", FNC1_FIRST, {}},
      {"gs1 after structured append", {233, 30, 17, 254, 232, 131}, "]d2", FNC1_FIRST, {}},
      {"aim after a letter", {66, 232, 67}, "]d3", FNC1_SECOND, {}},
      {"aim after a lower-case letter", {98, 232, 67}, "]d3", FNC1_SECOND, {}},
      {"aim after a digit pair", {142, 232, 67}, "]d3", FNC1_SECOND, {}},
      {"aim after structured append", {233, 30, 17, 254, 91, 232, 67}, "]d3", FNC1_SECOND, {}},
      {"fnc1 after a punctuation mark is a separator", {34, 232, 67}, "]d1", FNC1_NONE, {}},
      {"fnc1 after two characters is a separator", {66, 67, 232, 68}, "]d1", FNC1_NONE, {}},
      {"fnc1 behind a macro header", {236, 66, 232, 67}, "]d1", FNC1_NONE, {}},
      {"fnc1 opening the data behind a macro header", {236, 232, 131}, "]d1", FNC1_NONE, {}},
      {"gs1 then a macro 06", {232, 131, 237, 66}, "]d2", FNC1_FIRST, {}},
      {"gs1, a later fnc1 separates", {232, 131, 232, 66}, "]d2", FNC1_FIRST, {}},
      {"eci at the start", {241, 27, 66}, "]d4", FNC1_NONE, {{0, 26}}},
      {"eci positions in the text",
       {66, 241, 10, 67, 241, 128, 1, 68},
       "]d4",
       FNC1_NONE,
       {{1, 9}, {9, 127}}},
      {"eci behind a macro header", {236, 241, 27, 66}, "]d4", FNC1_NONE, {{7, 26}}},
      {"gs1 with eci", {232, 241, 27, 131}, "]d5", FNC1_FIRST, {{0, 26}}},
      {"aim with eci", {66, 232, 241, 27, 67}, "]d6", FNC1_SECOND, {{2, 26}}},
  };
  for (const MeaningCase& c : cases) {
    // Rendering may change the text but not its meaning, so each row must give the same record in
    // both.
    for (int rendering : {RENDER_MESSAGE, RENDER_HOST}) {
      Detailed d = DecodeStream(c.codewords, rendering);
      ASSERT_EQ(d.status, 0) << c.name;
      EXPECT_STREQ(d.m.symbologyId, c.identifier.c_str()) << c.name;
      EXPECT_EQ(d.m.fnc1, c.fnc1) << c.name;
      // Must be an ASSERT, since the loop below indexes ecis by the expected count.
      ASSERT_EQ(d.m.eciCount, static_cast<int>(c.ecis.size())) << c.name;
      // Without an ECI the array is null rather than an empty allocation.
      EXPECT_EQ(d.m.ecis == nullptr, c.ecis.empty()) << c.name;
      for (std::size_t i = 0; i < c.ecis.size(); ++i) {
        EXPECT_EQ(d.m.ecis[i].position, c.ecis[i].position) << c.name << " " << i;
        EXPECT_EQ(d.m.ecis[i].number, c.ecis[i].number) << c.name << " " << i;
        // A marker is a backslash and six digits.
        EXPECT_EQ(d.m.ecis[i].markerLength, 7u);
        EXPECT_EQ(d.text[c.ecis[i].position], '\\') << c.name;
      }
      ReleaseSymbolMessage(&d.m);
    }
  }
}

// The densest stream: an ECI every second codeword, the last one's operand taken from the
// error codewords. The record holds every marker.
TEST(MeaningTest, MarkersOfTheDensestEciStream) {
  Bytes all;
  for (int i = 0; i < 40; ++i) {
    all.insert(all.end(), {241, static_cast<uint8>(i + 1)});
  }
  all.insert(all.end(), {241, 5});
  // The final operand, 5, is left out of n but stays in the array, so the 41st ECI begins inside
  // the data and ends outside it.
  const int n = static_cast<int>(all.size()) - 1;
  SymbolMessage m{};
  // Null options are accepted and select the defaults.
  ASSERT_EQ(DecodeCodewordsDetailed(all.data(), n + 1, n, nullptr, &m), 0);
  ASSERT_EQ(m.eciCount, 41);
  EXPECT_EQ(m.ecis[39].number, 39u);
  // Nothing but markers is written, so marker i starts at 7 * i. Its operand is i + 1, which
  // stands for ECI number i.
  EXPECT_EQ(m.ecis[39].position, 39u * 7);
  EXPECT_EQ(m.ecis[40].number, 4u);
  EXPECT_EQ(m.length, 41u * 7);
  ReleaseSymbolMessage(&m);
}

// Under the ECI protocol a data backslash is transmitted doubled; the option does that and
// moves the markers along, and only when the symbol carries an ECI.
TEST(MeaningTest, DoubledBackslashes) {
  struct Case {
    Bytes codewords;
    string bytes;
    std::vector<std::uint32_t> positions;
    bool doubled;
  };
  // Codeword 93 is the backslash, 93 - 1 = 92. In the first row the leading one becomes two bytes,
  // which moves the marker from 1 to 2; the marker's own backslash stays single. In the third row
  // the flag is true although no data backslash occurs, because the ECI alone decides it. The last
  // row has no ECI, so nothing is doubled and the flag is false.
  const Case cases[] = {
      {{93, 241, 27, 93, 66, 93}, "\\\\\\000026\\\\A\\\\", {2}, true},
      {{241, 27, 66, 241, 4, 93}, "\\000026A\\000003\\\\", {0, 8}, true},
      {{241, 27, 66}, "\\000026A", {0}, true},
      {{93, 66}, "\\A", {}, false},
  };
  for (const Case& c : cases) {
    Bytes all = c.codewords;
    all.resize(all.size() + 8, 0);
    DecodeOptions options;
    options.doubleBackslashes = true;
    SymbolMessage m{};
    ASSERT_EQ(DecodeCodewordsDetailed(all.data(), static_cast<int>(all.size()),
                                      static_cast<int>(c.codewords.size()), &options, &m),
              0);
    EXPECT_EQ(string(reinterpret_cast<const char*>(m.bytes), m.length), c.bytes);
    // Doubling lengthens the text, so the terminator has to sit behind the new end.
    EXPECT_EQ(m.bytes[m.length], 0);
    EXPECT_EQ(m.backslashesDoubled, c.doubled);
    ASSERT_EQ(m.eciCount, static_cast<int>(c.positions.size()));
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      EXPECT_EQ(m.ecis[i].position, c.positions[i]);
    }
    ReleaseSymbolMessage(&m);
  }
}

// macro is 0 without a macro, otherwise 5 or 6. An empty append means that no Structured Append is
// expected.
struct FlagsCase {
  const char* name;
  Bytes codewords;
  bool pad;
  bool readerProgramming;
  int macro;
  StructuredAppendInfo append;
};

TEST(MeaningTest, PadReaderProgrammingMacroAndStructuredAppend) {
  // The first Structured Append codeword holds two nibbles: 0xF1 is position 15 + 1 = 16 and count
  // 17 - 1 = 16. 0x3E gives position 4 of 3 and 0x00 gives a count of 17; both are kept as read
  // but marked not valid. So are file ids 0 and 255, as each id must lie in 1 to 254. None of this
  // makes the decode itself fail.
  const FlagsCase cases[] = {
      {"nothing", {66}, false, false, 0, {}},
      {"pad", {66, 129, 129}, true, false, 0, {}},
      {"reader programming", {234, 66}, false, true, 0, {}},
      {"macro 05", {236, 66}, false, false, 5, {}},
      {"macro 06", {237, 66}, false, false, 6, {}},
      {"the first macro names the format", {236, 237, 66}, false, false, 5, {}},
      // Position 2 of 3 (0x1E: position - 1 = 1, 17 - count = 14), file 17 x 254.
      {"structured append",
       {233, 0x1E, 17, 254, 66, 129},
       true,
       false,
       0,
       {true, true, 2, 3, 17, 254}},
      {"16 of 16", {233, 0xF1, 1, 1, 66}, false, false, 0, {true, true, 16, 16, 1, 1}},
      {"1 of 2", {233, 0x0F, 9, 9, 66}, false, false, 0, {true, true, 1, 2, 9, 9}},
      {"position past the count",
       {233, 0x3E, 1, 1, 66},
       false,
       false,
       0,
       {true, false, 4, 3, 1, 1}},
      {"a count of 17", {233, 0x00, 1, 1, 66}, false, false, 0, {true, false, 1, 17, 1, 1}},
      {"file id 0", {233, 0x1E, 0, 5, 66}, false, false, 0, {true, false, 2, 3, 0, 5}},
      {"file id 255", {233, 0x1E, 5, 255, 66}, false, false, 0, {true, false, 2, 3, 5, 255}},
  };
  for (const FlagsCase& c : cases) {
    Detailed d = DecodeStream(c.codewords, RENDER_MESSAGE);
    ASSERT_EQ(d.status, 0) << c.name;
    EXPECT_EQ(d.m.padPresent, c.pad) << c.name;
    EXPECT_EQ(d.m.readerProgramming, c.readerProgramming) << c.name;
    EXPECT_EQ(d.m.macro, c.macro) << c.name;
    const StructuredAppendInfo& a = d.m.structuredAppend;
    EXPECT_EQ(a.present, c.append.present) << c.name;
    EXPECT_EQ(a.valid, c.append.valid) << c.name;
    // The numbers are compared only where the codewords were present; otherwise the row says
    // nothing about them.
    if (c.append.present) {
      EXPECT_EQ(a.position, c.append.position) << c.name;
      EXPECT_EQ(a.count, c.append.count) << c.name;
      EXPECT_EQ(a.fileId1, c.append.fileId1) << c.name;
      EXPECT_EQ(a.fileId2, c.append.fileId2) << c.name;
    }
    ReleaseSymbolMessage(&d.m);
  }
  // Structured Append at the end of a short array: its codewords are not all there.
  const uint8 alone[2] = {233, 0x1E};
  SymbolMessage m{};
  ASSERT_EQ(DecodeCodewordsDetailed(alone, 2, 1, nullptr, &m), 0);
  EXPECT_TRUE(m.structuredAppend.present);
  EXPECT_FALSE(m.structuredAppend.valid);
  ReleaseSymbolMessage(&m);
}

testkit::Modules SymbolOf(const Bytes& data, int rows, int columns) {
  testkit::Modules m;
  // EXPECT is used because ASSERT can only return from a void function.
  EXPECT_TRUE(testkit::EncodeSymbol(data, rows, columns, &m));
  return m;
}

TEST(DecodeSymbolDetailedTest, EntryChecksAndCorrectedCodewords) {
  const testkit::Modules clean = SymbolOf({66, 67, 68, 69, 70}, 16, 16);
  ModuleMatrix matrix = MatrixOf(clean);
  SymbolMessage m{};
  // From here each call breaks one field of a good matrix and repairs it before the next, so that
  // the status belongs to that field alone. A null matrix, a null result and null modules share
  // ERR_SYM_ALLOC.
  EXPECT_EQ(DecodeSymbolDetailed(nullptr, nullptr, &m), ERR_SYM_ALLOC);
  EXPECT_EQ(DecodeSymbolDetailed(&matrix, nullptr, nullptr), ERR_SYM_ALLOC);
  matrix.magic = 0;
  EXPECT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), ERR_BAD_MAGIC);
  matrix.magic = MODULE_MATRIX_MAGIC;
  matrix.symbology = 34;
  EXPECT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), ERR_SYM_SYMBOLOGY);
  matrix.symbology = 32;
  matrix.modules = nullptr;
  EXPECT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), ERR_SYM_ALLOC);
  // Rebuilt from the symbol because the modules pointer was cleared above.
  matrix = MatrixOf(clean);
  // 16 rows by 17 columns is no Data Matrix size, and this is reported as a decoding failure.
  matrix.columns = 17;
  EXPECT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), ERR_SYM_DECODE);
  EXPECT_EQ(m.bytes, nullptr);

  // 16 x 16: 12 data and 12 error codewords, up to 6 errors. Damaged data and error codewords
  // both count.
  for (const std::vector<int>& damage :
       std::vector<std::vector<int>>{{}, {0}, {1, 14}, {0, 3, 7, 12, 20, 23}}) {
    // Damage starts from a fresh copy each time, so errors do not add up over the rounds. Indexes
    // from 12 up hit error codewords, as with 14 in the third set.
    testkit::Modules symbol = clean;
    ASSERT_TRUE(testkit::CorruptCodewords(&symbol, damage));
    matrix = MatrixOf(symbol);
    ASSERT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), 0) << damage.size();
    EXPECT_EQ(m.correctedCodewords, static_cast<int>(damage.size()));
    EXPECT_EQ(string(reinterpret_cast<const char*>(m.bytes), m.length), "ABCDE");
    // Five characters fill 5 of the 12 data codewords, so the rest is padding.
    EXPECT_TRUE(m.padPresent);
    EXPECT_EQ(m.rows, 16);
    EXPECT_EQ(m.columns, 16);
    ReleaseSymbolMessage(&m);
    // Release also clears the pointer, which lets the same struct serve the next round.
    EXPECT_EQ(m.bytes, nullptr);
  }
  testkit::Modules beyond = clean;
  // Seven damaged codewords, one more than 12 error codewords can correct.
  ASSERT_TRUE(testkit::CorruptCodewords(&beyond, {0, 2, 4, 6, 8, 10, 12}));
  matrix = MatrixOf(beyond);
  EXPECT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), ERR_SYM_DECODE);
  EXPECT_EQ(m.bytes, nullptr);
  // Releasing a null message is allowed and does nothing.
  ReleaseSymbolMessage(nullptr);
}

TEST(DecodeSymbolDetailedTest, EveryAllocationFailureFailsCleanly) {
  // The stream contains an ECI so that the run also covers allocating the marker array.
  const testkit::Modules symbol = SymbolOf({241, 27, 66, 67}, 24, 24);
  const ModuleMatrix matrix = MatrixOf(symbol);
  SymbolMessage m{};
  DmAllocResetStats();
  ASSERT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), 0);
  ReleaseSymbolMessage(&m);
  // A successful run first measures how many allocations one decode makes; this bounds the loop
  // below.
  const long long count = DmAllocStats().allocations;
  // Without a lower bound the loop could run zero times and the test would still pass.
  ASSERT_GT(count, 4);
  for (long long k = 1; k <= count; ++k) {
    DmAllocResetStats();
    // Makes the k-th allocation fail. Passing 0 after the call turns failing off again, so that
    // nothing else is affected.
    DmAllocFailAt(k);
    const int status = DecodeSymbolDetailed(&matrix, nullptr, &m);
    DmAllocFailAt(0);
    // Running out of memory is reported as ERR_SYM_DECODE, not ERR_SYM_ALLOC, whichever allocation
    // fails.
    EXPECT_EQ(status, ERR_SYM_DECODE) << k;
    EXPECT_EQ(m.bytes, nullptr) << k;
    EXPECT_EQ(m.ecis, nullptr) << k;
    // Whatever was allocated before the k-th request must have been freed, and no release call is
    // made to do it.
    EXPECT_EQ(DmAllocStats().live, 0) << k;
  }
}

// Over zint's symbols of every size and scheme: the message rendering is DecodeSymbol's text,
// the host's text adds the Pad's zero byte exactly where zint padded.
TEST(DecodeSymbolDetailedTest, ZintSymbolsInBothRenderings) {
  auto fixtures = ecc200test::LoadZintFixtures();
  // Guards against a missing or shortened fixture file, with which the loops would check little or
  // nothing.
  ASSERT_GE(fixtures.size(), 30u);
  for (auto& f : ecc200test::LoadZintFixtures("zint_edifact_end.txt")) {
    fixtures.push_back(f);
  }
  int padded = 0;
  for (const auto& f : fixtures) {
    const ModuleMatrix matrix = MatrixOf(f.symbol);
    // The older entry's result, used as the reference for the message rendering below.
    const ecc200test::Decoded plain = ecc200test::DecodeModulesOf(f.symbol);
    ASSERT_EQ(plain.status, 0) << f.command;
    for (int rendering : {RENDER_MESSAGE, RENDER_HOST}) {
      const DecodeOptions options{rendering};
      SymbolMessage m{};
      ASSERT_EQ(DecodeSymbolDetailed(&matrix, &options, &m), 0) << f.command;
      const string text(reinterpret_cast<const char*>(m.bytes), m.length);
      EXPECT_EQ(m.padPresent, f.padded) << f.command;
      // The two renderings are held to different sources: the message to DecodeSymbol's text, the
      // host's text to the input given to zint, plus one zero byte if the symbol was padded.
      EXPECT_EQ(text,
                rendering == RENDER_MESSAGE ? plain.text : f.input + (f.padded ? kZero : string()))
          << f.command;
      // Fixture symbols are undamaged, so any correction would mean that modules were misread.
      EXPECT_EQ(m.correctedCodewords, 0);
      ReleaseSymbolMessage(&m);
    }
    padded += f.padded ? 1 : 0;
  }
  // Proves that at least one padded symbol was seen; otherwise the zero-byte rule would go
  // untested.
  EXPECT_GT(padded, 0);
}

}  // namespace
}  // namespace dm
