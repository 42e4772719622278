/*
 * Converts decoded message bytes to UTF-8 and formats GS1 data for reading, both through a bounded
 * Writer. MessageToUtf8 validates the ECI markers, cuts the message into the segments between
 * them, and lets ConvertSegment choose a converter for each by its character set. The converters
 * read through a Source, which can undo doubled backslashes. Gs1HumanReadable instead walks the
 * data field by field, matching each identifier against a table and checking the field before
 * writing it. Running out of room does not stop either walk: the Writer remembers it, and the
 * result is rejected at the end.
 */
#include "ecc200/message_text.h"

#include "ecc200/charset_tables.h"

namespace dm {
namespace {

// Also works as a signal: PutCodePoint raises UTF8_REPLACED when handed this value, so a converter
// only has to pass it on.
constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Entry 0 of the table belongs to byte `first`, and a zero entry marks a byte without a character.
// A null table leaves every byte as its own code point.
struct SingleByteSet {
  const std::uint16_t* table;
  int first;  // the table's first byte; bytes below it are their own code points
};

// ECI 000000 and 000002 are code page 437, 000001 and 000003 ISO 8859-1; from 000004 on the
// parts of ISO 8859 follow in order, 000014 (the abandoned part 12) left out.
bool SingleByteSetOf(std::uint32_t eci, SingleByteSet* set) {
  // Indexed by designator minus 4: ECI 7 reads entry 3, ISO 8859-5. The null at entry 10 keeps the
  // later parts aligned with their designators.
  static const std::uint16_t* const kIso[] = {kIso8859_2,  kIso8859_3,  kIso8859_4, kIso8859_5,
                                              kIso8859_6,  kIso8859_7,  kIso8859_8, kIso8859_9,
                                              kIso8859_10, kIso8859_11, nullptr,    kIso8859_13,
                                              kIso8859_14, kIso8859_15, kIso8859_16};
  // The range is tested before the index is used. ECI 14 fails on its null entry, falls to the
  // lookup below, finds nothing there either and is reported as not tabulated.
  if (eci >= 4 && eci <= 18 && kIso[eci - 4] != nullptr) {
    *set = SingleByteSet{kIso[eci - 4], 0xA0};
    return true;
  }
  const std::uint16_t* table = eci == 0 || eci == 2 ? kCp437
                               : eci == 21          ? kCp1250
                               : eci == 22          ? kCp1251
                               : eci == 23          ? kCp1252
                               : eci == 24          ? kCp1256
                                                    : nullptr;
  if (table == nullptr) {
    return false;
  }
  *set = SingleByteSet{table, 0x80};
  return true;
}

// Output state shared by all segments of one conversion. `count` never exceeds `capacity`, so the
// caller always has a byte left for the terminator.
struct Writer {
  char* out;
  std::size_t capacity;  // terminator excluded
  std::size_t count;
  bool overflow;
  int flags;
};

void PutByte(Writer* w, unsigned value) {
  // Bytes that do not fit are dropped and `overflow` stays set, which spares every caller a check
  // of its own.
  if (w->count >= w->capacity) {
    w->overflow = true;
    return;
  }
  w->out[w->count++] = static_cast<char>(value);
}

// Encodes one code point in one to four bytes. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80
// | 0x02, 0x80 | 0x2C, which is E2 82 AC.
void PutCodePoint(Writer* w, std::uint32_t cp) {
  if (cp == REPLACEMENT) {
    w->flags |= UTF8_REPLACED;
  }
  if (cp < 0x80) {
    PutByte(w, cp);
  } else if (cp < 0x800) {
    PutByte(w, 0xC0 | (cp >> 6));
    PutByte(w, 0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    PutByte(w, 0xE0 | (cp >> 12));
    PutByte(w, 0x80 | ((cp >> 6) & 0x3F));
    PutByte(w, 0x80 | (cp & 0x3F));
  } else {
    PutByte(w, 0xF0 | (cp >> 18));
    PutByte(w, 0x80 | ((cp >> 12) & 0x3F));
    PutByte(w, 0x80 | ((cp >> 6) & 0x3F));
    PutByte(w, 0x80 | (cp & 0x3F));
  }
}

// The bytes of one segment, read with the doubled backslashes of the ECI protocol undone
// when `undouble` is set.
struct Source {
  const uint8* p;
  std::uint32_t n;
  std::uint32_t i;
  bool undouble;

  bool AtEnd() const { return i >= n; }
  // Does not check the range, so AtEnd must be tested first. It consumes nothing, which lets
  // ConvertUtf8 leave an unexpected byte for the next round.
  unsigned Peek() const { return p[i]; }
  unsigned Take() {
    const unsigned b = p[i];
    // Only a backslash directly followed by another inside the segment counts as a pair. Three in
    // a row therefore read as two: one pair and one single.
    i += undouble && b == '\\' && i + 1 < n && p[i + 1] == '\\' ? 2 : 1;
    return b;
  }
};

// Well-formed sequences pass unchanged; each maximal ill-formed part (a lone continuation, a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF) becomes one U+FFFD.
void ConvertUtf8(Source s, Writer* w) {
  while (!s.AtEnd()) {
    const unsigned lead = s.Take();
    if (lead < 0x80) {
      PutByte(w, lead);
      continue;
    }
    int more = 0;
    // Bounds for the first continuation byte only; later ones may be anything from 0x80 to 0xBF.
    // Narrowing the first is enough to exclude overlong forms, surrogates and values beyond
    // U+10FFFF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      // After E0, anything below A0 would encode a value under 0x800, which fits in two bytes.
      // After ED, anything above 9F would be a surrogate.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      // After F0, anything below 90 would be a value under 0x10000. After F4, anything above 8F
      // would pass U+10FFFF.
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      PutCodePoint(w, REPLACEMENT);
      continue;
    }
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
    // continuations. E2 82 AC starts at 2, becomes 0x82 and ends at 0x20AC.
    std::uint32_t cp = lead & (0x3Fu >> more);
    bool complete = true;
    for (int k = 0; k < more; ++k) {
      const unsigned lo = k == 0 ? low : 0x80;
      const unsigned hi = k == 0 ? high : 0xBF;
      if (s.AtEnd() || s.Peek() < lo || s.Peek() > hi) {
        complete = false;  // the byte that breaks the sequence starts the next one
        break;
      }
      cp = (cp << 6) | (s.Take() & 0x3Fu);
    }
    PutCodePoint(w, complete ? cp : REPLACEMENT);
  }
}

// Takes `count` bytes as one big- or little-endian unit; false (all taken) when the segment
// ends first.
bool TakeUnit(Source* s, int count, bool bigEndian, std::uint32_t* unit) {
  *unit = 0;
  for (int k = 0; k < count; ++k) {
    if (s->AtEnd()) {
      return false;
    }
    // Reading through Take undoes doubling before the unit is assembled, so a 0x5C that is half of
    // a UTF-16 unit does not shift the bytes after it.
    const std::uint32_t b = s->Take();
    *unit = bigEndian ? (*unit << 8) | b : *unit | (b << (8 * k));
  }
  return true;
}

// Joins surrogate pairs and replaces lone surrogates. D83D DE00 becomes 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600.
void ConvertUtf16(Source s, bool bigEndian, Writer* w) {
  while (!s.AtEnd()) {
    std::uint32_t u = 0;
    if (!TakeUnit(&s, 2, bigEndian, &u)) {
      PutCodePoint(w, REPLACEMENT);  // half a unit at the end
      return;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The second unit is read from a copy. If it is not a low surrogate, `s` has not moved, and
      // that unit is decoded in its own right on the next round.
      Source after = s;
      std::uint32_t v = 0;
      if (TakeUnit(&after, 2, bigEndian, &v) && v >= 0xDC00 && v <= 0xDFFF) {
        s = after;
        PutCodePoint(w, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        continue;
      }
    }
    PutCodePoint(w, u >= 0xD800 && u <= 0xDFFF ? REPLACEMENT : u);
  }
}

void ConvertUtf32(Source s, bool bigEndian, Writer* w) {
  while (!s.AtEnd()) {
    std::uint32_t u = 0;
    const bool whole = TakeUnit(&s, 4, bigEndian, &u);
    // `whole` is tested first because a truncated unit holds a meaningless partial value. TakeUnit
    // has then used up the segment, so the loop ends after one replacement.
    PutCodePoint(w, !whole || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
  }
}

// Converts one stretch of bytes between markers. `eci` is ignored when `hasEci` is false. The
// multi-byte sets return from the switch, while the others break out of it into the byte loop
// below.
void ConvertSegment(Source s, bool hasEci, std::uint32_t eci, Writer* w) {
  const EciCharset charset = hasEci ? CharsetOfEci(eci) : CHARSET_ISO8859_1;
  SingleByteSet set{};
  switch (charset) {
    case CHARSET_UTF8:
      ConvertUtf8(s, w);
      return;
    case CHARSET_UTF16BE:
    case CHARSET_UTF16LE:
      ConvertUtf16(s, charset == CHARSET_UTF16BE, w);
      return;
    case CHARSET_UTF32BE:
    case CHARSET_UTF32LE:
      ConvertUtf32(s, charset == CHARSET_UTF32BE, w);
      return;
    case CHARSET_SINGLE_BYTE:
      // The result needs no check: CharsetOfEci answers CHARSET_SINGLE_BYTE only when this same
      // lookup succeeds.
      SingleByteSetOf(eci, &set);
      break;
    case CHARSET_UNSUPPORTED:
      // Raised for the marker itself, even if no bytes follow it. The bytes then pass through the
      // loop with no table, as ISO 8859-1.
      w->flags |= UTF8_UNSUPPORTED_ECI;
      break;
    default:
      break;
  }
  while (!s.AtEnd()) {
    const unsigned b = s.Take();
    std::uint32_t cp = b;
    if (charset == CHARSET_ASCII && b >= 0x80) {
      cp = REPLACEMENT;
    } else if (set.table != nullptr && static_cast<int>(b) >= set.first) {
      // With `first` at 0xA0, byte 0xA5 reads entry 5, and bytes 0x80 to 0x9F skip the table.
      cp = set.table[b - static_cast<unsigned>(set.first)];
      if (cp == 0) {
        cp = REPLACEMENT;
      }
    }
    PutCodePoint(w, cp);
  }
}

// One Application Identifier: its digits ('n' stands for any digit), the length range of its
// data, how many leading data characters must be digits and whether all of them must be.
struct AiFormat {
  const char* ai;
  std::uint8_t minLength;
  // When it equals minLength, Gs1HumanReadable takes the field by count instead of searching for a
  // separator.
  std::uint8_t maxLength;
  // AI 253, for example, needs 13 leading digits and then allows up to 17 characters of set 82.
  std::uint8_t numericLead;
  bool numeric;
};

// The GS1 General Specifications' AIs in use, general and logistics ones; the newer sector
// sets (43nn shipping, 72nn healthcare beyond 7240-7242) are not listed and read as unknown.
constexpr AiFormat kAiFormats[] = {
    {"00", 18, 18, 18, true},   {"01", 14, 14, 14, true},    {"02", 14, 14, 14, true},
    {"03", 14, 14, 14, true},   {"10", 1, 20, 0, false},     {"11", 6, 6, 6, true},
    {"12", 6, 6, 6, true},      {"13", 6, 6, 6, true},       {"15", 6, 6, 6, true},
    {"16", 6, 6, 6, true},      {"17", 6, 6, 6, true},       {"20", 2, 2, 2, true},
    {"21", 1, 20, 0, false},    {"22", 1, 20, 0, false},     {"235", 1, 28, 0, false},
    {"240", 1, 30, 0, false},   {"241", 1, 30, 0, false},    {"242", 1, 6, 0, true},
    {"243", 1, 20, 0, false},   {"250", 1, 30, 0, false},    {"251", 1, 30, 0, false},
    {"253", 13, 30, 13, false}, {"254", 1, 20, 0, false},    {"255", 13, 25, 13, true},
    {"30", 1, 8, 0, true},      {"310n", 6, 6, 6, true},     {"311n", 6, 6, 6, true},
    {"312n", 6, 6, 6, true},    {"313n", 6, 6, 6, true},     {"314n", 6, 6, 6, true},
    {"315n", 6, 6, 6, true},    {"316n", 6, 6, 6, true},     {"32nn", 6, 6, 6, true},
    {"330n", 6, 6, 6, true},    {"331n", 6, 6, 6, true},     {"332n", 6, 6, 6, true},
    {"333n", 6, 6, 6, true},    {"334n", 6, 6, 6, true},     {"335n", 6, 6, 6, true},
    {"336n", 6, 6, 6, true},    {"337n", 6, 6, 6, true},     {"34nn", 6, 6, 6, true},
    {"350n", 6, 6, 6, true},    {"351n", 6, 6, 6, true},     {"352n", 6, 6, 6, true},
    {"353n", 6, 6, 6, true},    {"354n", 6, 6, 6, true},     {"355n", 6, 6, 6, true},
    {"356n", 6, 6, 6, true},    {"357n", 6, 6, 6, true},     {"36nn", 6, 6, 6, true},
    {"37", 1, 8, 0, true},      {"390n", 1, 15, 0, true},    {"391n", 4, 18, 3, true},
    {"392n", 1, 15, 0, true},   {"393n", 4, 18, 3, true},    {"394n", 4, 4, 4, true},
    {"395n", 6, 6, 6, true},    {"400", 1, 30, 0, false},    {"401", 1, 30, 0, false},
    {"402", 17, 17, 17, true},  {"403", 1, 30, 0, false},    {"410", 13, 13, 13, true},
    {"411", 13, 13, 13, true},  {"412", 13, 13, 13, true},   {"413", 13, 13, 13, true},
    {"414", 13, 13, 13, true},  {"415", 13, 13, 13, true},   {"416", 13, 13, 13, true},
    {"417", 13, 13, 13, true},  {"420", 1, 20, 0, false},    {"421", 4, 12, 3, false},
    {"422", 3, 3, 3, true},     {"423", 3, 15, 3, true},     {"424", 3, 3, 3, true},
    {"425", 3, 15, 3, true},    {"426", 3, 3, 3, true},      {"427", 1, 3, 0, false},
    {"7001", 13, 13, 13, true}, {"7002", 1, 30, 0, false},   {"7003", 10, 10, 10, true},
    {"7004", 1, 4, 0, true},    {"7005", 1, 12, 0, false},   {"7006", 6, 6, 6, true},
    {"7007", 6, 12, 6, true},   {"7008", 1, 3, 0, false},    {"7009", 1, 10, 0, false},
    {"7010", 1, 2, 0, false},   {"7020", 1, 20, 0, false},   {"7021", 1, 20, 0, false},
    {"7022", 1, 20, 0, false},  {"7023", 1, 30, 0, false},   {"703n", 4, 30, 3, false},
    {"710", 1, 20, 0, false},   {"711", 1, 20, 0, false},    {"712", 1, 20, 0, false},
    {"713", 1, 20, 0, false},   {"714", 1, 20, 0, false},    {"7240", 1, 20, 0, false},
    {"7241", 2, 2, 2, true},    {"7242", 1, 25, 0, false},   {"8001", 14, 14, 14, true},
    {"8002", 1, 20, 0, false},  {"8003", 14, 30, 14, false}, {"8004", 1, 30, 0, false},
    {"8005", 6, 6, 6, true},    {"8006", 18, 18, 18, true},  {"8007", 1, 34, 0, false},
    {"8008", 8, 12, 8, true},   {"8009", 1, 50, 0, false},   {"8010", 1, 30, 0, false},
    {"8011", 1, 12, 0, true},   {"8012", 1, 20, 0, false},   {"8013", 1, 25, 0, false},
    {"8017", 18, 18, 18, true}, {"8018", 18, 18, 18, true},  {"8019", 1, 10, 0, true},
    {"8020", 1, 25, 0, false},  {"8026", 18, 18, 18, true},  {"8110", 1, 70, 0, false},
    {"8111", 4, 4, 4, true},    {"8112", 1, 70, 0, false},   {"8200", 1, 70, 0, false},
    {"90", 1, 30, 0, false},    {"91", 1, 90, 0, false},     {"92", 1, 90, 0, false},
    {"93", 1, 90, 0, false},    {"94", 1, 90, 0, false},     {"95", 1, 90, 0, false},
    {"96", 1, 90, 0, false},    {"97", 1, 90, 0, false},     {"98", 1, 90, 0, false},
    {"99", 1, 90, 0, false},
};

// It is neither a digit nor in character set 82, so a fixed-length field that happens to span one
// fails the character check.
constexpr uint8 GS = 0x1D;

bool IsDigit(unsigned b) {
  return b >= '0' && b <= '9';
}

// GS1's character set 82: the digits, letters and the punctuation ! " % & ' ( ) * + , - . / :
// ; < = > ? _
bool IsCset82(unsigned b) {
  if (IsDigit(b) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
    return true;
  }
  for (const char* q = "!\"%&'()*+,-./:;<=>?_"; *q != '\0'; ++q) {
    if (b == static_cast<unsigned char>(*q)) {
      return true;
    }
  }
  return false;
}

// The AIs whose first two digits fix the length of their element string, so that no separator
// follows them.
bool HasPredefinedLength(const uint8* ai) {
  // Needs two digits at `ai`, which a successful MatchAi guarantees. 3102 gives 31 and qualifies.
  // 8005 gives 80 and does not, although its field is always six digits, so a separator must
  // follow it unless it ends the data.
  const int two = (ai[0] - '0') * 10 + (ai[1] - '0');
  return (two >= 0 && two <= 4) || (two >= 11 && two <= 20) || (two >= 31 && two <= 36) ||
         two == 41;
}

// The AI the data at p starts with (the table holds no AI that prefixes another).
const AiFormat* MatchAi(const uint8* p, std::uint32_t left, int* aiLength) {
  for (const AiFormat& f : kAiFormats) {
    int k = 0;
    // Stops at the end of the pattern, the end of the data or the first mismatch; only the first
    // of these is a match. The data 3102 matches 310n with a length of 4, the last digit being
    // taken by the n.
    while (f.ai[k] != '\0' && static_cast<std::uint32_t>(k) < left && IsDigit(p[k]) &&
           (f.ai[k] == 'n' || f.ai[k] == static_cast<char>(p[k]))) {
      ++k;
    }
    if (f.ai[k] == '\0') {
      *aiLength = k;
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

EciCharset CharsetOfEci(std::uint32_t designator) {
  SingleByteSet set{};
  // Settled before the table lookup, which knows neither designator, because ISO 8859-1 bytes are
  // already their code points.
  if (designator == 1 || designator == 3) {
    return CHARSET_ISO8859_1;
  }
  // Only the yes or no matters here; ConvertSegment repeats the lookup to get the table.
  if (SingleByteSetOf(designator, &set)) {
    return CHARSET_SINGLE_BYTE;
  }
  switch (designator) {
    case 25:
      return CHARSET_UTF16BE;
    case 26:
      return CHARSET_UTF8;
    case 27:
    case 170:  // ISO/IEC 646 invariant: a subset of ASCII
      return CHARSET_ASCII;
    case 33:
      return CHARSET_UTF16LE;
    case 34:
      return CHARSET_UTF32BE;
    case 35:
      return CHARSET_UTF32LE;
    default:
      return CHARSET_UNSUPPORTED;
  }
}

std::size_t Utf8Capacity(std::uint32_t length) {
  // A single byte yields at most one three-byte character, U+FFFD included, and four-byte output
  // takes at least four bytes of input. Widening before the multiplication keeps a large length
  // from wrapping at 32 bits where size_t is wider.
  return 3 * static_cast<std::size_t>(length) + 1;
}

bool MessageToUtf8(const uint8* bytes, std::uint32_t length, const EciMark* ecis, int eciCount,
                   char* out, std::size_t capacity, std::size_t* written, int* flags,
                   bool doubledBackslashes) {
  if (written != nullptr) {
    *written = 0;
  }
  if (flags != nullptr) {
    *flags = 0;
  }
  if (out == nullptr || capacity < 1) {
    return false;
  }
  out[0] = '\0';
  if ((bytes == nullptr && length > 0) || eciCount < 0 || (ecis == nullptr && eciCount > 0)) {
    return false;
  }
  // Each marker starts with its backslash and lies after the previous one, inside the message.
  std::uint64_t from = 0;
  for (int i = 0; i < eciCount; ++i) {
    // 64-bit sums keep a huge position plus marker length from wrapping round and passing the
    // range test.
    const std::uint64_t at = ecis[i].position;
    const std::uint64_t end = at + ecis[i].markerLength;
    // The order matters: bytes[at] is read only once the marker is known to be non-empty and
    // inside the message. Adjacent markers are accepted and leave an empty segment between them.
    if (at < from || end > length || ecis[i].markerLength < 1 || bytes[at] != '\\') {
      return false;
    }
    from = end;
  }
  Writer w{out, capacity - 1, 0, false, 0};
  std::uint32_t start = 0;
  // There is one more segment than there are markers, hence the <=. With a 7-byte marker at 3 in
  // 12 bytes, bytes 0 to 2 are read in the default set and bytes 10 and 11 in the marker's set.
  for (int i = 0; i <= eciCount; ++i) {
    const std::uint32_t end = i < eciCount ? ecis[i].position : length;
    ConvertSegment(Source{bytes + start, end - start, 0, doubledBackslashes}, i > 0,
                   i > 0 ? ecis[i - 1].number : 0, &w);
    if (i < eciCount) {
      start = ecis[i].position + ecis[i].markerLength;
    }
  }
  // Leaves through here with `written` and `flags` still zero, so a truncated text is not mistaken
  // for a result.
  if (w.overflow) {
    out[0] = '\0';
    return false;
  }
  out[w.count] = '\0';
  if (written != nullptr) {
    *written = w.count;
  }
  if (flags != nullptr) {
    *flags = w.flags;
  }
  return true;
}

// Handles one element string per round: match the identifier, find the end of the field, check its
// length and characters, write it, then check what follows. For 10AB, GS, 21X the output is
// (10)AB(21)X.
bool Gs1HumanReadable(const uint8* data, std::uint32_t length, char* out, std::size_t capacity,
                      std::size_t* written) {
  if (written != nullptr) {
    *written = 0;
  }
  if (out == nullptr || capacity < 1) {
    return false;
  }
  out[0] = '\0';
  if (data == nullptr || length == 0) {
    return false;
  }
  Writer w{out, capacity - 1, 0, false, 0};
  std::uint32_t i = 0;
  while (i < length) {
    int aiLength = 0;
    const AiFormat* f = MatchAi(data + i, length - i, &aiLength);
    if (f == nullptr) {
      return false;
    }
    std::uint32_t end = i + static_cast<std::uint32_t>(aiLength);
    const std::uint32_t fieldStart = end;
    if (f->minLength == f->maxLength) {
      // For AI 01 at offset 0 the field starts at 2 and ends at 16, without looking at the bytes
      // in between.
      end += f->minLength;
      if (end > length) {
        return false;
      }
    } else {
      while (end < length && data[end] != GS) {
        ++end;
      }
    }
    const std::uint32_t fieldLength = end - fieldStart;
    // Also catches an empty variable-length field, since every minimum in the table is at least 1.
    if (fieldLength < f->minLength || fieldLength > f->maxLength) {
      return false;
    }
    for (std::uint32_t k = 0; k < fieldLength; ++k) {
      const unsigned b = data[fieldStart + k];
      if (!((f->numeric || k < f->numericLead) ? IsDigit(b) : IsCset82(b))) {
        return false;
      }
    }
    // The two parentheses are the only bytes added, and a field uses at least three input bytes,
    // so the output stays within twice the input.
    PutByte(&w, '(');
    for (std::uint32_t k = i; k < fieldStart; ++k) {
      PutByte(&w, data[k]);
    }
    PutByte(&w, ')');
    for (std::uint32_t k = fieldStart; k < end; ++k) {
      PutByte(&w, data[k]);
    }
    // A separator ends a field and must open another. Only the AIs of predefined length may
    // run into the next field without one.
    if (end < length && data[end] == GS) {
      // A separator with nothing after it is refused here. Two in a row are refused on the next
      // round, where MatchAi finds no digit.
      if (end + 1 == length) {
        return false;
      }
      end += 1;
    } else if (end < length && !HasPredefinedLength(data + i)) {
      return false;
    }
    // Always moves forward, since an identifier has at least two digits, so the loop ends.
    i = end;
  }
  if (w.overflow) {
    out[0] = '\0';
    return false;
  }
  out[w.count] = '\0';
  if (written != nullptr) {
    *written = w.count;
  }
  return true;
}

}  // namespace dm
