/*
 * Checks how a decoded byte message becomes text along two paths: MessageToUtf8 converts segment
 * by segment at the ECI marks, and Gs1HumanReadable puts parentheses around application
 * identifiers. Message builds bytes and marks together so that their positions agree, and ToUtf8
 * wraps the buffer handling that several tests share. Refusals matter as much as successes: they
 * must leave an empty string or a zero count behind. The last test runs both paths on symbols
 * decoded from fixtures, where the message is released once its bytes and marks have been read.
 */
#include "ecc200/message_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "ecc200/message.h"
#include "tests/ecc200/decode_helpers.h"

namespace dm {
namespace {

using std::string;

// A message from segments: text before the first marker, then (designator, bytes) pairs, each
// marker written as the decoder writes it.
struct Built {
  // Holds the markers as well as the text, so the positions in marks are offsets into this string.
  string bytes;
  std::vector<EciMark> marks;
};

Built Message(const string& head, const std::vector<std::pair<std::uint32_t, string>>& segments) {
  Built b{head, {}};
  for (const auto& [eci, text] : segments) {
    // Adding 1000000 and dropping the leading 1 pads the designator to six digits: 26 gives
    // 1000026, then 000026. With the backslash that makes the 7 bytes recorded as the marker
    // length, which holds for designators up to 999999.
    string marker = "\\" + std::to_string(1000000 + eci).substr(1);
    // Taken before the marker is appended, so the position is that of the backslash itself; after
    // the head "ab" it is 2.
    b.marks.push_back({static_cast<std::uint32_t>(b.bytes.size()), eci, 7});
    b.bytes += marker + text;
  }
  return b;
}

struct Converted {
  bool ok = false;
  string text;
  int flags = 0;
};

Converted ToUtf8(const string& bytes, const std::vector<EciMark>& marks) {
  // The capacity has to cover the terminator as well, since out[written] is read below.
  std::vector<char> out(Utf8Capacity(static_cast<std::uint32_t>(bytes.size())));
  Converted c;
  std::size_t written = 0;
  c.ok = MessageToUtf8(reinterpret_cast<const uint8*>(bytes.data()),
                       static_cast<std::uint32_t>(bytes.size()), marks.data(),
                       static_cast<int>(marks.size()), out.data(), out.size(), &written, &c.flags);
  // On refusal text stays empty, so a caller has to check ok before it compares text.
  if (c.ok) {
    EXPECT_EQ(out[written], '\0');
    c.text.assign(out.data(), written);
  }
  return c;
}

struct Utf8Case {
  const char* name;
  Built message;
  string utf8;
  // Compared for equality, so an unexpected flag fails the case just as a missing one does.
  int flags;
};

TEST(MessageToUtf8Test, SegmentsByTheirSets) {
  // The number of U+FFFD is part of the expectation. C3 ( E2 82 gives one for C3, keeps the
  // parenthesis and gives one for the cut sequence E2 82, whereas C0 AF gives two and the
  // surrogate ED A0 80 three, one per byte. An unsupported designator still yields text, each byte
  // taken as the code point of the same value, with the flag set. Strings holding zero bytes carry
  // an explicit length, and a literal is split where the next character would be read as part of a
  // hex escape.
  const Utf8Case cases[] = {
      {"no eci is iso 8859-1", Message("caf\xE9 \xA4", {}), "café ¤", 0},
      {"eci 3 is iso 8859-1", Message("", {{3, "\xE9\xA4"}}), "é¤", 0},
      {"eci 1 is iso 8859-1", Message("", {{1, "\xE9"}}), "é", 0},
      {"8859-2", Message("", {{4, "\xA1\xB1\xE6"}}), "Ąąć", 0},
      {"8859-5", Message("", {{7, "\xBF\xE0\xD8\xD2\xD5\xE2"}}), "Привет", 0},
      {"8859-7", Message("", {{9, "\xC1\xE2"}}), "Αβ", 0},
      {"8859-15 has the euro", Message("", {{17, "5\xA4"}}), "5€", 0},
      {"8859-16", Message("", {{18, "\xAA\xA4"}}), "Ș€", 0},
      {"code page 437", Message("", {{0, "\x81\xDB"}}), "ü█", 0},
      {"windows-1252", Message("", {{23, "\x80\x93"}}), "€“", 0},
      {"windows-1251", Message("", {{22, "\xC0"}}), "А", 0},
      {"a byte 8859-3 leaves undefined", Message("", {{5, "a\xA5"}}), "a\uFFFD", UTF8_REPLACED},
      {"segments switch sets", Message("\xE9", {{17, "\xA4"}, {4, "\xA1"}, {3, "\xA4"}}), "é€Ą¤",
       0},
      {"a marker at the very end", Message("a", {{26, ""}}), "a", 0},
      {"utf-8 passes through", Message("", {{26, "Gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80"}}), "Grüß😀",
       0},
      {"utf-8 cut short", Message("", {{26, "\xC3(\xE2\x82"}}), "\uFFFD(\uFFFD", UTF8_REPLACED},
      {"utf-8 overlong", Message("", {{26, "\xC0\xAF"}}), "\uFFFD\uFFFD", UTF8_REPLACED},
      {"utf-8 surrogate", Message("", {{26, "\xED\xA0\x80"}}), "\uFFFD\uFFFD\uFFFD", UTF8_REPLACED},
      {"utf-8 beyond U+10FFFF", Message("", {{26, "\xF4\x90\x80\x80"}}), "\uFFFD\uFFFD\uFFFD\uFFFD",
       UTF8_REPLACED},
      {"utf-8 lone continuation",
       Message("", {{26,
                     "a\x80"
                     "b"}}),
       "a\uFFFD"
       "b",
       UTF8_REPLACED},
      {"utf-16be",
       Message("", {{25, string("\x00"
                                "A\x20\xAC\xD8\x3D\xDE\x00",
                                8)}}),
       "A€😀", 0},
      {"utf-16be odd byte and lone surrogate", Message("", {{25, string("\xDC\x00\x00", 3)}}),
       "\uFFFD\uFFFD", UTF8_REPLACED},
      {"utf-16le", Message("", {{33, string("A\x00\xAC\x20", 4)}}), "A€", 0},
      {"utf-32be", Message("", {{34, string("\x00\x01\xF6\x00\x00\x11\x00\x00", 8)}}), "😀\uFFFD",
       UTF8_REPLACED},
      {"ascii", Message("", {{27, "A\x80"}}), "A\uFFFD", UTF8_REPLACED},
      {"shift jis is not converted", Message("", {{20, "\x82\xA0"}}), "\u0082\u00A0",
       UTF8_UNSUPPORTED_ECI},
      {"an unassigned designator", Message("x", {{811799, "\xE9"}}), "xé", UTF8_UNSUPPORTED_ECI},
      {"binary", Message("", {{899, "\xFF"}}), "ÿ", UTF8_UNSUPPORTED_ECI},
      // The markers are known by position: a backslash in the data, even one followed by six
      // digits, is data.
      {"backslashes in the data", Message("a\\b", {{26, "\\000004\\"}}), "a\\b\\000004\\", 0},
      {"zero bytes pass", Message(string("a\0", 2), {}), string("a\0", 2), 0},
  };
  for (const Utf8Case& c : cases) {
    const Converted r = ToUtf8(c.message.bytes, c.message.marks);
    // A refused message leaves nothing to compare, so the test stops here.
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.text, c.utf8) << c.name;
    EXPECT_EQ(r.flags, c.flags) << c.name;
  }
}

// A message whose data backslashes were doubled reads each pair as one, in every set, also
// where the byte 0x5C is half of a UTF-16 unit.
TEST(MessageToUtf8Test, DoubledBackslashes) {
  struct Case {
    Built message;
    string utf8;
  };
  // Pairs are reduced before bytes are grouped into UTF-16 units. In the second case 5C 5C 41 00
  // 5C 5C becomes 5C 41 00 5C, which is U+5C41 and then a backslash; grouping first would give
  // three different units. In the first case each segment holds its own pair, so two backslashes
  // remain.
  const Case cases[] = {
      {Message("a\\\\", {{26, "\\\\b"}}), "a\\\\b"},
      {Message("", {{25, string("\x5C\x5C\x41\x00\x5C\x5C", 6)}}), "\u5C41\\"},
      {Message("", {{4, "\\\\\\\\"}}), "\\\\"},
  };
  for (const Case& c : cases) {
    // Sized from the doubled length, an upper bound because reading pairs as one only shortens the
    // message.
    std::vector<char> out(Utf8Capacity(static_cast<std::uint32_t>(c.message.bytes.size())));
    std::size_t written = 0;
    // Called directly because ToUtf8 cannot pass the last argument, which turns on the reading of
    // pairs. The null flags pointer has to be accepted too.
    ASSERT_TRUE(MessageToUtf8(reinterpret_cast<const uint8*>(c.message.bytes.data()),
                              static_cast<std::uint32_t>(c.message.bytes.size()),
                              c.message.marks.data(), static_cast<int>(c.message.marks.size()),
                              out.data(), out.size(), &written, nullptr, true));
    EXPECT_EQ(string(out.data(), written), c.utf8);
  }
}

TEST(MessageToUtf8Test, MarkersThatDoNotFitTheMessageAreRefused) {
  // The bytes are ab, a 7-byte marker, c, a 7-byte marker and d: 18 in all, with marks at 2 and
  // 10. Each change below starts from these marks again, so one rule is broken at a time.
  const Built b = Message("ab", {{26, "c"}, {4, "d"}});
  std::vector<EciMark> marks = b.marks;
  // The unaltered marks must pass, or the refusals below would prove nothing.
  EXPECT_TRUE(ToUtf8(b.bytes, marks).ok);
  marks[0].position = 1;  // not on a backslash
  EXPECT_FALSE(ToUtf8(b.bytes, marks).ok);
  marks = b.marks;
  std::swap(marks[0], marks[1]);  // out of order
  EXPECT_FALSE(ToUtf8(b.bytes, marks).ok);
  marks = b.marks;
  // 10 + 9 = 19, one more than the 18 bytes there are.
  marks[1].markerLength = 9;  // past the end
  EXPECT_FALSE(ToUtf8(b.bytes, marks).ok);
  marks = b.marks;
  marks[0].markerLength = 0;
  EXPECT_FALSE(ToUtf8(b.bytes, marks).ok);
  // Too small a buffer: refused and left as an empty string.
  char small[4] = {'x', 'x', 'x', 'x'};
  // Each E9 becomes two UTF-8 bytes, so the text takes 6 and its terminator a seventh, against the
  // 4 on offer.
  const uint8 bytes[3] = {0xE9, 0xE9, 0xE9};
  EXPECT_FALSE(MessageToUtf8(bytes, 3, nullptr, 0, small, sizeof small, nullptr, nullptr));
  EXPECT_EQ(small[0], '\0');
  // A null buffer is refused although the stated capacity of 10 would be enough.
  EXPECT_FALSE(MessageToUtf8(bytes, 3, nullptr, 0, nullptr, 10, nullptr, nullptr));
}

// Every tabulated single-byte set against the C library's own conversion, byte by byte.
TEST(MessageToUtf8Test, SingleByteSetsAgreeWithIconv) {
  const std::pair<std::uint32_t, const char*> sets[] = {
      {0, "IBM437"},       {4, "ISO-8859-2"},   {5, "ISO-8859-3"},   {6, "ISO-8859-4"},
      {7, "ISO-8859-5"},   {8, "ISO-8859-6"},   {9, "ISO-8859-7"},   {10, "ISO-8859-8"},
      {11, "ISO-8859-9"},  {12, "ISO-8859-10"}, {13, "ISO-8859-11"}, {15, "ISO-8859-13"},
      {16, "ISO-8859-14"}, {17, "ISO-8859-15"}, {18, "ISO-8859-16"}, {21, "CP1250"},
      {22, "CP1251"},      {23, "CP1252"},      {24, "CP1256"},
  };
  int compared = 0;
  for (const auto& [eci, name] : sets) {
    // Comes before iconv_open, so the classification is tested even where the C library lacks the
    // set.
    ASSERT_EQ(CharsetOfEci(eci), CHARSET_SINGLE_BYTE) << eci;
    iconv_t cd = iconv_open("UTF-8", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      continue;  // this C library lacks the set
    }
    // Only the upper half is compared, 128 bytes for a set.
    for (int b = 0x80; b <= 0xFF; ++b) {
      char in[1] = {static_cast<char>(b)};
      char out[8] = {};
      // iconv moves both pointers and lowers both counts, so they are set up afresh for each byte.
      char* ip = in;
      char* op = out;
      std::size_t il = 1;
      std::size_t ol = sizeof out;
      // Puts the descriptor back in its initial state, so a byte that failed to convert cannot
      // affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const bool converted = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1);
      // After a conversion op points just past the bytes written, which bounds the string. A byte
      // iconv rejects has to come out as U+FFFD.
      const string expected = converted ? string(out, op) : string("\uFFFD");
      const Converted r = ToUtf8(Message("", {{eci, string(1, static_cast<char>(b))}}).bytes,
                                 Message("", {{eci, string(1, static_cast<char>(b))}}).marks);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.text, expected) << name << " byte " << b;
      ++compared;
    }
    iconv_close(cd);
  }
  // Without this, a library lacking all the sets would let the test pass with nothing compared.
  if (compared == 0) {
    GTEST_SKIP() << "no iconv sets";
  }
}

struct Gs1Case {
  const char* name;
  string data;
  const char* hri;  // null: refused
};

TEST(Gs1HumanReadableTest, ElementStrings) {
  // Some identifiers fix the length of their field, so the next one may follow at once: 01 takes
  // 14 digits and 17 takes six. A variable field runs to the separator 0x1D or the end of the
  // data, which is why 10AB1 needs one before 21. The 402 field is a third kind, 17 digits long
  // yet still in need of its separator. A batch of 20 characters is accepted and one of 21
  // refused. One bad element refuses the whole string, however good the fields before it.
  const Gs1Case cases[] = {
      {"gtin, date, batch",
       "0109501101530003"
       "17140704"
       "10AB-123",
       "(01)09501101530003(17)140704(10)AB-123"},
      {"a separator after a variable field",
       "010950110153000310AB1\x1D"
       "21XYZ",
       "(01)09501101530003(10)AB1(21)XYZ"},
      {"sscc", "00123456789012345675", "(00)123456789012345675"},
      {"a four-digit measure",
       "3103000123"
       "15991231",
       "(3103)000123(15)991231"},
      {"a separator after a predefined field is accepted",
       "3103000123\x1D"
       "15991231",
       "(3103)000123(15)991231"},
      {"a fixed field that needs its separator",
       "40212345678901234567\x1D"
       "10X",
       "(402)12345678901234567(10)X"},
      {"grai without serial", "800312345678901231", "(8003)12345678901231"},
      {"grai with serial", "800312345678901231AB/7", "(8003)12345678901231AB/7"},
      {"gdti", "2531234567890128ABC", "(253)1234567890128ABC"},
      {"company internal", "91a!%&'()*+,-./:;<=>?_z", "(91)a!%&'()*+,-./:;<=>?_z"},
      {"batch of twenty", "1012345678901234567890", "(10)12345678901234567890"},
      {"empty", "", nullptr},
      {"a fixed field cut short", "0112345", nullptr},
      {"a variable field too long", "10123456789012345678901", nullptr},
      {"letters in a numeric field", "01ABCDEFGHIJKLMN", nullptr},
      {"unknown ai", "14123456", nullptr},
      {"a separator at the end", "10AB\x1D", nullptr},
      {"an empty field between separators",
       "10AB\x1D\x1D"
       "21X",
       nullptr},
      {"a separator first",
       "\x1D"
       "10AB",
       nullptr},
      {"an empty variable field",
       "10\x1D"
       "21X",
       nullptr},
      {"a missing separator after a fixed field",
       "40212345678901234567"
       "10X",
       nullptr},
      {"a space", "10A B", nullptr},
      {"a byte past ascii", "10A\xE9", nullptr},
      {"one digit", "9", nullptr},
      {"a numeric variable field with a letter", "30123A", nullptr},
  };
  for (const Gs1Case& c : cases) {
    // An element gains two parentheses and has at least three bytes, so twice the input plus a
    // terminator is enough. The x filling lets the check of out[written] prove that a terminator
    // was written.
    std::vector<char> out(2 * c.data.size() + 1, 'x');
    // Starts at a value other than 0, so a refusal passes only if the call resets it.
    std::size_t written = 99;
    const bool ok = Gs1HumanReadable(reinterpret_cast<const uint8*>(c.data.data()),
                                     static_cast<std::uint32_t>(c.data.size()),
                                     out.empty() ? nullptr : out.data(), out.size(), &written);
    EXPECT_EQ(ok, c.hri != nullptr) << c.name;
    // hri is tested as well because a null pointer must not reach the string comparison when a
    // case is wrongly accepted.
    if (ok && c.hri != nullptr) {
      EXPECT_EQ(string(out.data(), written), c.hri) << c.name;
      EXPECT_EQ(out[written], '\0');
    } else {
      EXPECT_EQ(written, 0u) << c.name;
    }
  }
  char small[8];
  const string data = "0109501101530003";
  // The result (01)09501101530003 takes 18 characters and a terminator, more than the 8 available.
  EXPECT_FALSE(Gs1HumanReadable(reinterpret_cast<const uint8*>(data.data()),
                                static_cast<std::uint32_t>(data.size()), small, sizeof small,
                                nullptr));
  EXPECT_EQ(small[0], '\0');
}

// zint's GS1 and ECI symbols, read to their meaning and text.
TEST(MessageTextZintTest, Gs1EciAndStructuredAppend) {
  struct Expectation {
    const char* identifier;
    const char* text;  // HRI for GS1, else UTF-8
  };
  // Matched to the fixtures by index, so the order has to follow that of the file; the size check
  // below catches only a difference in number.
  const Expectation expected[] = {
      {"]d2", "(01)09501101530003(17)140704(10)AB-123"},
      {"]d2", "(01)09501101530003(10)AB1(21)XYZ"},
      {"]d4", "Preis5€"},
      {"]d4", "Grüße"},
      {"]d4", "Привет"},
      {"]d1", "ABC"},
  };
  const auto fixtures = ecc200test::LoadZintFixtures("meaning_zint.txt");
  ASSERT_EQ(fixtures.size(), std::size(expected));
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const auto& f = fixtures[i];
    const ModuleMatrix matrix = ecc200test::MatrixOf(f.symbol);
    SymbolMessage m{};
    ASSERT_EQ(DecodeSymbolDetailed(&matrix, nullptr, &m), 0) << f.command;
    EXPECT_STREQ(m.symbologyId, expected[i].identifier) << f.command;
    EXPECT_EQ(m.padPresent, f.padded) << f.command;
    // One buffer serves both conversions: twice the length for added parentheses, plus the UTF-8
    // capacity, which leaves room for the terminator.
    std::vector<char> out(2 * m.length + Utf8Capacity(m.length));
    std::size_t written = 0;
    if (f.scheme == "gs1") {
      EXPECT_EQ(m.fnc1, FNC1_FIRST);
      ASSERT_TRUE(Gs1HumanReadable(m.bytes, m.length, out.data(), out.size(), &written))
          << f.command;
    } else {
      // Starts at -1, so the 0 expected below must have been stored by the call.
      int flags = -1;
      ASSERT_TRUE(MessageToUtf8(m.bytes, m.length, m.ecis, m.eciCount, out.data(), out.size(),
                                &written, &flags))
          << f.command;
      EXPECT_EQ(flags, 0);
    }
    EXPECT_EQ(string(out.data(), written), expected[i].text) << f.command;
    // Structured append data arrives in its own fields, beside the text compared above.
    if (f.scheme == "append") {
      const StructuredAppendInfo& a = m.structuredAppend;
      EXPECT_TRUE(a.present && a.valid);
      EXPECT_EQ(a.position, 2);
      EXPECT_EQ(a.count, 3);
      EXPECT_EQ(a.fileId1, 17);
      EXPECT_EQ(a.fileId2, 254);
    }
    // Has to follow the last use of m, since its bytes and marks were passed to the conversions
    // above.
    ReleaseSymbolMessage(&m);
  }
}

}  // namespace
}  // namespace dm
