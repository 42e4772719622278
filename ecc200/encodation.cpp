#include "ecc200/encodation.h"

#include "ecc200/symbol_size.h"

namespace dm {
namespace {

constexpr int UNLATCH_TRIPLET = 254;
constexpr int UNLATCH_EDIFACT = 31;
constexpr uint8 GS = 0x1D;

// The whole decoding state of one call. It lives on the caller's stack, so decodes running on
// several threads share nothing.
struct DecodeCursor {
  uint8* out;         // next byte to write
  uint8* start;       // first byte of the text
  uint8* contentEnd;  // one past the last byte text may use; the terminator goes here at most
  const uint8* codewords;
  int available;  // codewords in the array (data and error codewords)
  int n;          // data codewords
  int p;          // next codeword
  int scheme;
  bool macroActive;
  bool structuredAppend;
  int rendering;
  EncodationMeaning* meaning;  // null when the caller wants the bytes alone
};

// FNC1 right after one data character opening the data: a letter or a digit pair in ASCII.
// Behind a Macro header the header already names the format, so no AIM application applies.
bool IsSecondPosition(const DecodeCursor& c, int q) {
  const int lead = c.structuredAppend ? 4 : 0;
  if (c.macroActive || q != lead + 1) {
    return false;
  }
  const int before = c.codewords[q - 1];
  return (before >= 'A' + 1 && before <= 'Z' + 1) || (before >= 'a' + 1 && before <= 'z' + 1) ||
         (before >= 130 && before <= 229);
}

// The first FNC1 names the data's format. Behind a Macro header the header has named it, so an
// FNC1 there marks nothing, though it still carries no byte when it opens the data.
void NoteFnc1(DecodeCursor* c, int position) {
  if (c->meaning != nullptr && c->meaning->fnc1 == FNC1_NONE && !c->macroActive) {
    c->meaning->fnc1 = position;
  }
}

// FNC1 at the start of the data (after any Structured Append or Macro header) marks the data as
// GS1 and carries no byte; anywhere else it separates fields.
bool IsLeadingPosition(const DecodeCursor& c, int q) {
  return q == 0 || (c.structuredAppend && q == 4) || (c.macroActive && q == 1) ||
         (c.structuredAppend && c.macroActive && q == 5);
}

// Operands may lie past the data codewords (they then come from the error codewords), but
// never past the array.
bool Read(const DecodeCursor& c, int q, int* value) {
  if (q < 0 || q >= c.available) {
    return false;
  }
  *value = c.codewords[q];
  return true;
}

bool Put(DecodeCursor* c, uint8 byte) {
  if (c->out >= c->contentEnd) {
    return false;
  }
  *c->out++ = byte;
  return true;
}

bool PutAll(DecodeCursor* c, const uint8* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (!Put(c, bytes[i])) {
      return false;
    }
  }
  return true;
}

int WriteEci(DecodeCursor* c, long number) {
  // Six digits; a number past 999999 (no valid symbol has one) keeps all seven of its digits.
  uint8 digits[8];
  int count = number > 999999 ? 7 : 6;
  if (c->meaning != nullptr) {
    EncodationMeaning* m = c->meaning;
    if (m->eciCount >= m->eciCapacity) {
      return ERR_SYM_DECODE;
    }
    m->ecis[m->eciCount++] =
        EciMark{static_cast<std::uint32_t>(c->out - c->start), static_cast<std::uint32_t>(number),
                static_cast<std::uint32_t>(count + 1)};
  }
  for (int i = count - 1; i >= 0; --i) {
    digits[i] = static_cast<uint8>('0' + number % 10);
    number /= 10;
  }
  if (!Put(c, '\\') || !PutAll(c, digits, count)) {
    return ERR_SYM_DECODE;
  }
  return 0;
}

int DecodeEci(DecodeCursor* c) {
  int c1 = 0;
  if (!Read(*c, c->p + 1, &c1)) {
    return ERR_SYM_DECODE;
  }
  if (c1 >= 1 && c1 <= 127) {
    c->p += 2;
    return WriteEci(c, c1 - 1);
  }
  if (c1 >= 128 && c1 <= 191) {
    int c2 = 0;
    if (!Read(*c, c->p + 2, &c2)) {
      return ERR_SYM_DECODE;
    }
    if (c2 < 1 || c2 > 254) {
      return ERR_SYM_ECI;
    }
    c->p += 3;
    return WriteEci(c, (c1 - 128) * 254L + (c2 - 1) + 127);
  }
  if (c1 >= 192 && c1 <= 207) {
    int c2 = 0;
    int c3 = 0;
    if (!Read(*c, c->p + 2, &c2) || !Read(*c, c->p + 3, &c3)) {
      return ERR_SYM_DECODE;
    }
    if (c2 < 1 || c2 > 254 || c3 < 1 || c3 > 254) {
      return ERR_SYM_ECI;
    }
    c->p += 4;
    return WriteEci(c, (c1 - 192) * 64516L + (c2 - 1) * 254L + (c3 - 1) + 16383);
  }
  return ERR_SYM_ECI;
}

void NoteMacro(DecodeCursor* c, int format) {
  if (c->meaning != nullptr && c->meaning->macro == 0) {
    c->meaning->macro = format;
  }
}

int DecodeAsciiRun(DecodeCursor* c) {
  static constexpr uint8 kMacro05[7] = {0x5B, 0x29, 0x3E, 0x1E, 0x30, 0x35, 0x1D};
  static constexpr uint8 kMacro06[7] = {0x5B, 0x29, 0x3E, 0x1E, 0x30, 0x36, 0x1D};
  while (c->p < c->n) {
    const int cw = c->codewords[c->p];
    bool ok = true;
    if (cw == 0) {
      // No encoder writes 0. Refusing it keeps a blank or all-light sampled grid, whose
      // codewords are all 0 and form a valid Reed-Solomon word, from reading as zero bytes.
      return ERR_SYM_DECODE;
    } else if (cw <= 128) {
      ok = Put(c, static_cast<uint8>(cw - 1));
      c->p += 1;
    } else if (cw == 129) {
      // Pad ends the data: the pad codewords after it are never read. The message carries no
      // byte for it; the host's text has its zero byte.
      if (c->meaning != nullptr) {
        c->meaning->padPresent = true;
      }
      if (c->rendering == RENDER_HOST) {
        ok = Put(c, 0x00);
      }
      c->p = c->n;
    } else if (cw <= 229) {
      const int pair = cw - 130;
      ok = Put(c, static_cast<uint8>('0' + pair / 10)) &&
           Put(c, static_cast<uint8>('0' + pair % 10));
      c->p += 1;
    } else if (cw == 230 || cw == 231 || cw == 238 || cw == 239 || cw == 240) {
      c->scheme = cw == 230   ? C40
                  : cw == 231 ? BASE256
                  : cw == 238 ? X12
                  : cw == 239 ? TEXT
                              : EDIFACT;
      return 0;  // the scheme's own run steps over the latch
    } else if (cw == 232) {
      if (IsLeadingPosition(*c, c->p)) {
        NoteFnc1(c, FNC1_FIRST);
      } else {
        if (IsSecondPosition(*c, c->p)) {
          NoteFnc1(c, FNC1_SECOND);
        }
        ok = Put(c, GS);
      }
      c->p += 1;
    } else if (cw == 233) {
      if (c->p != 0) {
        return ERR_SYM_DECODE;
      }
      c->structuredAppend = true;
      if (c->meaning != nullptr) {
        c->meaning->structuredAppend = true;
        c->meaning->appendComplete = c->available >= 4;
        for (int i = 0; i < 3 && i + 1 < c->available; ++i) {
          c->meaning->appendCodewords[i] = c->codewords[i + 1];
        }
      }
      c->p = 4;
    } else if (cw == 234) {
      if (c->meaning != nullptr) {
        c->meaning->readerProgramming = true;
      }
      c->p += 1;
    } else if (cw == 235) {
      int next = 0;
      if (!Read(*c, c->p + 1, &next)) {
        return ERR_SYM_DECODE;
      }
      ok = Put(c, static_cast<uint8>((next + 127) % 256));
      c->p += 2;
    } else if (cw == 236) {
      if (c->p != 0) {
        return ERR_SYM_DECODE;
      }
      ok = PutAll(c, kMacro05, 7);
      NoteMacro(c, 5);
      c->macroActive = true;
      c->p += 1;
    } else if (cw == 237) {
      ok = PutAll(c, kMacro06, 7);
      NoteMacro(c, 6);
      c->macroActive = true;
      c->p += 1;
    } else if (cw == 241) {
      const int status = DecodeEci(c);
      if (status != 0) {
        return status;
      }
    } else {
      return ERR_SYM_DECODE;
    }
    if (!ok) {
      return ERR_SYM_DECODE;
    }
  }
  if (c->p == c->n && c->macroActive) {
    // In the host's text the trailer takes the place of the Pad's zero byte.
    if (c->rendering == RENDER_HOST && c->out > c->start && c->out[-1] == 0x00) {
      c->out -= 1;
    }
    if (!Put(c, 0x1E) || !Put(c, 0x04)) {
      return ERR_SYM_DECODE;
    }
  }
  return 0;
}

// Shared by C40, Text (with shift states and Upper Shift) and X12 (without).
int DecodeTripletRun(DecodeCursor* c, int set) {
  // A GS1 symbol may open with FNC1 inside the run that its latch starts.
  const bool latchLeads = IsLeadingPosition(*c, c->p);
  const uint8* runStart = c->out;
  c->p += 1;
  if (c->p >= c->n) {
    c->scheme = ASCII;
    return 0;
  }
  int shift = 0;
  bool upperShift = false;
  do {
    int first = 0;
    int second = 0;
    if (!Read(*c, c->p, &first)) {
      return ERR_SYM_DECODE;
    }
    if (first == UNLATCH_TRIPLET) {
      c->scheme = ASCII;
      c->p += 1;
      return 0;
    }
    if (!Read(*c, c->p + 1, &second)) {
      return ERR_SYM_DECODE;
    }
    const int v = first * 256 + second - 1;
    if (v < 0) {
      return ERR_SYM_DECODE;  // the pair 0, 0 stands for no value triple at all
    }
    const int values[3] = {v / 1600, (v / 40) % 40, v % 40};
    for (int u : values) {
      if (set != X12 && shift == 0 && u < 3) {
        shift = u + 1;
      } else if (set != X12 && shift == 2 && u == 30) {
        upperShift = true;
        shift = 0;
      } else if (set != X12 && shift == 2 && u == 27 && !upperShift) {
        // FNC1: the same byte as the ASCII codeword, so that a GS1 field separator never reads
        // as a printable character.
        shift = 0;
        if (latchLeads && c->out == runStart) {
          NoteFnc1(c, FNC1_FIRST);
        } else if (!Put(c, GS)) {
          return ERR_SYM_DECODE;
        }
      } else {
        const uint8 b = MapTripletValue(u, shift, upperShift, set);
        shift = 0;
        upperShift = false;
        if (b != 0 && !Put(c, b)) {
          return ERR_SYM_DECODE;
        }
      }
    }
    c->p += 2;
    if (c->p >= c->n - 1) {
      // A single codeword left at the end is read in ASCII.
      int next = 0;
      if (!Read(*c, c->p, &next) || next != UNLATCH_TRIPLET) {
        c->scheme = ASCII;
        return 0;
      }
    }
  } while (c->p < c->n);
  return 0;
}

int DecodeEdifactRun(DecodeCursor* c) {
  c->p += 1;
  for (;;) {
    // Encoders may end the run without Unlatch when one or two data codewords remain, and
    // encode those in ASCII: a group is read only when three data codewords are left.
    if (c->n - c->p <= 2) {
      c->scheme = ASCII;
      return 0;
    }
    int values[4];
    const int unlatch = UnpackEdifactGroup(c->codewords + c->p, values);
    c->p += 3;
    const int written = unlatch == 0 ? 4 : unlatch - 1;
    for (int i = 0; i < written; ++i) {
      const int v = values[i];
      if (!Put(c, static_cast<uint8>(v < 0x20 ? v + 0x40 : v))) {
        return ERR_SYM_DECODE;
      }
    }
    if (unlatch != 0) {
      // The rest of the codeword holding the Unlatch is discarded.
      c->p -= unlatch == 1 ? 2 : unlatch == 2 ? 1 : 0;
      c->scheme = ASCII;
      return 0;
    }
  }
}

int DecodeBase256Run(DecodeCursor* c) {
  int raw = 0;
  c->p += 1;
  if (!Read(*c, c->p, &raw)) {
    return ERR_SYM_DECODE;
  }
  const int d1 = Unrandomize255(raw, c->p + 1);
  int length = 0;
  if (d1 == 0) {
    length = c->n - c->p - 1;
  } else if (d1 <= 249) {
    length = d1;
  } else {
    c->p += 1;
    if (!Read(*c, c->p, &raw)) {
      return ERR_SYM_DECODE;
    }
    length = (d1 - 249) * 250 + Unrandomize255(raw, c->p + 1);
  }
  if (length > c->n - c->p - 1) {
    return ERR_SYM_BASE256;
  }
  for (int i = 0; i < length; ++i) {
    c->p += 1;
    if (!Put(c, Unrandomize255(c->codewords[c->p], c->p + 1))) {
      return ERR_SYM_DECODE;
    }
  }
  c->p += 1;
  c->scheme = ASCII;
  return 0;
}

}  // namespace

uint8 MapTripletValue(int value, int shift, bool upperShift, int set) {
  int b = 0;
  if (set == X12) {
    b = value == 0    ? 0x0D
        : value == 1  ? 0x2A
        : value == 2  ? 0x3E
        : value == 3  ? 0x20
        : value <= 13 ? value + 44
                      : value + 51;
    return static_cast<uint8>(b);
  }
  switch (shift) {
    case 0:
      b = value == 3 ? 0x20 : value <= 13 ? value + 44 : value + (set == TEXT ? 83 : 51);
      break;
    case 1:
      b = value;
      break;
    case 2:
      b = value <= 14 ? value + 33 : value <= 21 ? value + 43 : value + 69;
      break;
    default:
      if (set == TEXT) {
        b = value == 0 ? 0x60 : value <= 26 ? value + 64 : value + 96;
      } else {
        b = value + 96;
      }
      break;
  }
  if (upperShift) {
    b += 128;
  }
  return static_cast<uint8>(b % 256);
}

int UnpackEdifactGroup(const uint8 group[3], int values[4]) {
  values[0] = group[0] >> 2;
  values[1] = ((group[0] & 0x03) << 4) | (group[1] >> 4);
  values[2] = ((group[1] & 0x0F) << 2) | (group[2] >> 6);
  values[3] = group[2] & 0x3F;
  for (int i = 0; i < 4; ++i) {
    if (values[i] == UNLATCH_EDIFACT) {
      return i + 1;
    }
  }
  return 0;
}

uint8 Unrandomize255(int codeword, int q) {
  int r = codeword - ((149 * q) % 255 + 1);
  if (r < 0) {
    r += 256;
  }
  return static_cast<uint8>(r);
}

int DecodeDataCodewords(uint8* text, int capacity, std::uint32_t* length, const uint8* codewords,
                        int available, int n) {
  return DecodeDataCodewordsAs(text, capacity, length, codewords, available, n, RENDER_MESSAGE,
                               nullptr);
}

int DecodeDataCodewordsAs(uint8* text, int capacity, std::uint32_t* length, const uint8* codewords,
                          int available, int n, int rendering, EncodationMeaning* meaning) {
  if (text == nullptr || capacity < 1 || codewords == nullptr || n < 0 || available < n ||
      (rendering != RENDER_MESSAGE && rendering != RENDER_HOST)) {
    return ERR_SYM_DECODE;
  }
  if (meaning != nullptr) {
    EciMark* const ecis = meaning->ecis;
    const int eciCapacity = meaning->eciCapacity;
    *meaning = EncodationMeaning{};
    meaning->ecis = ecis;
    meaning->eciCapacity = ecis == nullptr ? 0 : eciCapacity;
  }
  DecodeCursor c{text,  text,  text + capacity - 1, codewords, available, n, 0, ASCII,
                 false, false, rendering,           meaning};
  while (c.p < c.n) {
    int status = 0;
    switch (c.scheme) {
      case ASCII:
        status = DecodeAsciiRun(&c);
        break;
      case C40:
      case TEXT:
      case X12:
        status = DecodeTripletRun(&c, c.scheme);
        break;
      case EDIFACT:
        status = DecodeEdifactRun(&c);
        break;
      default:
        status = DecodeBase256Run(&c);
        if (status == ERR_SYM_BASE256) {
          *c.out = 0;
          if (length != nullptr) {
            *length = 0;
          }
        }
        break;
    }
    if (status != 0) {
      return status;
    }
  }
  *c.out = 0;
  if (length != nullptr) {
    *length = static_cast<std::uint32_t>(c.out - text);
  }
  return 0;
}

}  // namespace dm
