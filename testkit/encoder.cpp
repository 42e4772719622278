// An ECC200 encoder written apart from the decoder (its own size table, field arithmetic and
// placement), so that a fault in one is not silently repeated by the other.
#include "testkit/encoder.h"

#include <array>
#include <cstddef>
#include <string>

namespace dm::testkit {
namespace {

// Turns text into data codewords under one of six schemes, pads them, adds interleaved
// Reed-Solomon codewords and draws the result as a module matrix. EncodeText settles the size
// through FitsSize, then EncodeSymbol runs SymbolCodewords before PlaceCodewords, because
// placement accepts a stream of exactly total() codewords. The size tables steer padding, block
// split and region rings. Layout ties each codeword number to its eight modules, and both
// placement and deliberate damage use it, so they agree on where a codeword lies. Public functions
// that can fail write the caller's output after their checks have passed.
struct Size {
  int rows;
  int columns;
  int regionRows;     // module rows of one data region with its ring
  int regionColumns;  // likewise columns
  // Counts the whole symbol, while errorsPerBlock counts a single block: 52 x 52 has 204 data
  // codewords and 42 * 2 = 84 error codewords, so total() is 288.
  int data;
  int errorsPerBlock;
  int blocks;
  int total() const { return data + errorsPerBlock * blocks; }
  bool square() const { return rows == columns; }
};

// Order matters: the squares come first and ascend, so EncodeText can stop at the first one that
// fits, and ChooseSize resolves equal capacities in favour of the earlier row. Field order is
// rows, columns, region rows, region columns, data, errors per block, blocks.
constexpr Size kSizes[] = {
    {10, 10, 10, 10, 3, 5, 1},       {12, 12, 12, 12, 5, 7, 1},
    {14, 14, 14, 14, 8, 10, 1},      {16, 16, 16, 16, 12, 12, 1},
    {18, 18, 18, 18, 18, 14, 1},     {20, 20, 20, 20, 22, 18, 1},
    {22, 22, 22, 22, 30, 20, 1},     {24, 24, 24, 24, 36, 24, 1},
    {26, 26, 26, 26, 44, 28, 1},     {32, 32, 16, 16, 62, 36, 1},
    {36, 36, 18, 18, 86, 42, 1},     {40, 40, 20, 20, 114, 48, 1},
    {44, 44, 22, 22, 144, 56, 1},    {48, 48, 24, 24, 174, 68, 1},
    {52, 52, 26, 26, 204, 42, 2},    {64, 64, 16, 16, 280, 56, 2},
    {72, 72, 18, 18, 368, 36, 4},    {80, 80, 20, 20, 456, 48, 4},
    {88, 88, 22, 22, 576, 56, 4},    {96, 96, 24, 24, 696, 68, 4},
    {104, 104, 26, 26, 816, 56, 6},  {120, 120, 20, 20, 1050, 68, 6},
    {132, 132, 22, 22, 1304, 62, 8}, {144, 144, 24, 24, 1558, 62, 10},
    {8, 18, 8, 18, 5, 7, 1},         {8, 32, 8, 16, 10, 11, 1},
    {12, 26, 12, 26, 16, 14, 1},     {12, 36, 12, 18, 22, 18, 1},
    {16, 36, 16, 18, 32, 24, 1},     {16, 48, 16, 24, 49, 28, 1},
};

// The extended rectangles (DMRE), kept apart so that choosing a size by capacity, and every
// scene drawn before them, never lands on one.
constexpr Size kExtended[] = {
    {8, 48, 8, 24, 18, 15, 1},   {8, 64, 8, 16, 24, 18, 1},   {8, 80, 8, 20, 32, 22, 1},
    {8, 96, 8, 24, 38, 28, 1},   {8, 120, 8, 20, 49, 32, 1},  {8, 144, 8, 24, 63, 36, 1},
    {12, 64, 12, 16, 43, 27, 1}, {12, 88, 12, 22, 64, 36, 1}, {16, 64, 16, 16, 62, 36, 1},
    {20, 36, 20, 18, 44, 28, 1}, {20, 44, 20, 22, 56, 34, 1}, {20, 64, 20, 16, 84, 42, 1},
    {22, 48, 22, 24, 72, 38, 1}, {24, 48, 24, 24, 80, 41, 1}, {24, 64, 24, 16, 108, 46, 1},
    {26, 40, 26, 20, 70, 38, 1}, {26, 48, 26, 24, 90, 42, 1}, {26, 64, 26, 16, 118, 50, 1},
};

// Matches the exact orientation, so 8 x 18 is found and 18 x 8 is not. The pointer refers to a
// static table row: callers don't own it, and must test for null before use.
const Size* FindSize(int rows, int columns) {
  for (const Size& s : kSizes) {
    if (s.rows == rows && s.columns == columns) {
      return &s;
    }
  }
  for (const Size& s : kExtended) {
    if (s.rows == rows && s.columns == columns) {
      return &s;
    }
  }
  return nullptr;
}

// GF(256) with the ECC200 polynomial, as log and antilog tables.
struct Field {
  std::array<int, 256> exp{};
  std::array<int, 256> log{};
  // Steps through the powers of 2, reducing by the polynomial whenever bit 8 appears: 128 doubles
  // to 256, and 256 ^ 0x12D = 45, so exp[8] = 45 and log[45] = 8. Zero is no power of 2, so log[0]
  // keeps its initial 0 and carries no meaning.
  Field() {
    int v = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = v;
      log[v] = i;
      v <<= 1;
      if (v & 0x100) {
        v ^= 0x12D;
      }
    }
    exp[255] = exp[0];
  }
  // Adds logarithms modulo 255, the order of the multiplicative group: 2 * 128 gives exp[1 + 7] =
  // 45. The zero test is needed because log[0] would otherwise make zero act like 1.
  int mul(int a, int b) const { return a && b ? exp[(log[a] + log[b]) % 255] : 0; }
};

// The tables are built on the first call and shared read-only by later ones.
const Field& GF() {
  static const Field field;
  return field;
}

// Error codewords of one block: the remainder of data(x) * x^E by prod (x - alpha^i), i = 1..E.
std::vector<std::uint8_t> ReedSolomon(const std::vector<std::uint8_t>& data, int e) {
  if (e <= 0) {
    return {};
  }
  const Field& f = GF();
  std::vector<int> gen(1, 1);  // highest power first
  // Each pass multiplies the generator by (x - alpha^i); subtraction is XOR in this field. For e =
  // 2 it grows from {1} to {1, 2} and then {1, 6, 8}. The leading coefficient stays 1, which lets
  // the division below skip a normalising step.
  for (int i = 1; i <= e; ++i) {
    std::vector<int> next(gen.size() + 1, 0);
    for (std::size_t j = 0; j < gen.size(); ++j) {
      next[j] ^= gen[j];
      next[j + 1] ^= f.mul(gen[j], f.exp[i]);
    }
    gen = next;
  }
  // A shift register holding the running remainder, highest power first. Each data codeword is
  // combined with the outgoing term, and the product with gen is folded in while shifting. For
  // data {1} and e = 2 the factor is 1 and the remainder becomes {6, 8}. Empty data leaves e
  // zeros.
  std::vector<int> rem(e, 0);
  for (std::uint8_t d : data) {
    const int factor = d ^ rem[0];
    for (int j = 0; j + 1 < e; ++j) {
      rem[j] = rem[j + 1] ^ f.mul(factor, gen[j + 1]);
    }
    rem[e - 1] = f.mul(factor, gen[e]);
  }
  return std::vector<std::uint8_t>(rem.begin(), rem.end());
}

// Module positions (mapping row, column) of the eight bits of each codeword, most significant
// bit first, following the ECC200 placement rules.
struct Layout {
  int nrow;
  int ncol;
  std::vector<int> owner;  // codeword number (1-based) per module, 0 none
  std::vector<std::array<std::pair<int, int>, 8>> bits;  // index chr - 1
  std::vector<std::pair<int, int>> fixedDark;

  // Wraps a module that falls off the top or left edge to the opposite side, with a shift that
  // depends on the matrix size. The row test must come first, since its shift can push c below
  // zero, and the column shift can in turn push r past the end. With 10 mapping rows, r = -1
  // becomes 9 and c moves by 4 - 14 % 8 = -2.
  void put(int r, int c, int chr, int bit) {
    if (r < 0) {
      r += nrow;
      c += 4 - ((nrow + 4) % 8);
    }
    if (c < 0) {
      c += ncol;
      r += 4 - ((ncol + 4) % 8);
    }
    if (r >= nrow) {
      r -= nrow;  // only the 24 x 36 mapping of 26 x 40 wraps a shape below its last row
    }
    // Codewords are numbered in the order they are placed, so the list grows as they appear.
    if (static_cast<int>(bits.size()) < chr) {
      bits.resize(chr);
    }
    owner[r * ncol + c] = chr;
    bits[chr - 1][bit] = {r, c};
  }
  // (r, c) is the lower right module of the shape and carries the least significant bit. On an 8 x
  // 8 mapping, codeword 1 at (4, 0) has its first bit at (2, -2), which put wraps to (2, 6).
  void utah(int r, int c, int chr) {
    const int dr[8] = {-2, -2, -1, -1, -1, 0, 0, 0};
    const int dc[8] = {-2, -1, -2, -1, 0, -2, -1, 0};
    for (int b = 0; b < 8; ++b) {
      put(r + dr[b], c + dc[b], chr, b);
    }
  }
  void corner(const std::array<std::pair<int, int>, 8>& at, int chr) {
    for (int b = 0; b < 8; ++b) {
      put(at[b].first, at[b].second, chr, b);
    }
  }
  // Walks the matrix in diagonal sweeps, up-right and then down-left, from (4, 0). The visiting
  // order is the codeword order, so changing a step or moving a corner test would renumber the
  // codewords after it.
  Layout(int rows, int columns) : nrow(rows), ncol(columns), owner(rows * columns, 0) {
    const int R = nrow;
    const int C = ncol;
    int chr = 1;
    int r = 4;
    int c = 0;
    do {
      // The corner tests run before the sweep, so that the modules they claim are already owned
      // when it passes. On a 12 x 12 mapping the first round ends at r = 12, c = 0, which triggers
      // this shape.
      if (r == R && c == 0) {
        corner({{{R - 1, 0},
                 {R - 1, 1},
                 {R - 1, 2},
                 {0, C - 2},
                 {0, C - 1},
                 {1, C - 1},
                 {2, C - 1},
                 {3, C - 1}}},
               chr++);
      }
      // A 14 x 14 mapping arrives here with r = 12 = R - 2 and C % 4 = 2. The corner takes (12,
      // 0), so the sweep that follows finds that module owned and does not start an ordinary shape
      // there.
      if (r == R - 2 && c == 0 && C % 4) {
        corner({{{R - 3, 0},
                 {R - 2, 0},
                 {R - 1, 0},
                 {0, C - 4},
                 {0, C - 3},
                 {0, C - 2},
                 {0, C - 1},
                 {1, C - 1}}},
               chr++);
      }
      if (r == R - 2 && c == 0 && C % 8 == 4) {
        corner({{{R - 3, 0},
                 {R - 2, 0},
                 {R - 1, 0},
                 {0, C - 2},
                 {0, C - 1},
                 {1, C - 1},
                 {2, C - 1},
                 {3, C - 1}}},
               chr++);
      }
      if (r == R + 4 && c == 2 && C % 8 == 0) {
        corner({{{R - 1, 0},
                 {R - 1, C - 1},
                 {0, C - 3},
                 {0, C - 2},
                 {0, C - 1},
                 {1, C - 3},
                 {1, C - 2},
                 {1, C - 1}}},
               chr++);
      }
      for (; r >= 0 && c < C; r -= 2, c += 2) {
        // The sweep runs partly outside the matrix, so the bounds are tested before owner is
        // indexed. Checking the anchor module alone decides whether the shape is placed.
        if (r < R && c >= 0 && owner[r * C + c] == 0) {
          utah(r, c, chr++);
        }
      }
      r += 1;
      c += 3;
      for (; r < R && c >= 0; r += 2, c -= 2) {
        if (r >= 0 && c < C && owner[r * C + c] == 0) {
          utah(r, c, chr++);
        }
      }
      r += 3;
      c += 1;
    } while (r < R || c < C);
    // When the module count is not filled by whole codewords, the lower right corner stays
    // unowned. A 10 x 10 mapping has 100 modules and 12 codewords use 96; two of the remaining
    // four are set dark and the other two keep the 0 that PlaceCodewords starts from.
    if (owner[R * C - 1] == 0) {
      fixedDark = {{R - 1, C - 1}, {R - 2, C - 2}};
    }
  }
};

// Symbol module of a mapping-matrix module: skips the ring of every data region.
std::pair<int, int> SymbolModule(const Size& s, int mr, int mc) {
  const int ih = s.regionRows - 2;
  const int iw = s.regionColumns - 2;
  return {(mr / ih) * s.regionRows + 1 + mr % ih, (mc / iw) * s.regionColumns + 1 + mc % iw};
}

int MappingRows(const Size& s) {
  return s.rows / s.regionRows * (s.regionRows - 2);
}
int MappingColumns(const Size& s) {
  return s.columns / s.regionColumns * (s.regionColumns - 2);
}

// Pairs digits greedily from the left: "123" becomes 142 for 12, then 52 for the single 3. Bytes
// from 128 up take two codewords, so 200 becomes 235, 73. Appends to cw, which lets the other
// schemes use it for their leftover characters.
void AsciiInto(std::string_view text, std::vector<std::uint8_t>* cw) {
  auto digit = [](unsigned char ch) { return ch >= '0' && ch <= '9'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (digit(ch) && i + 1 < text.size() && digit(static_cast<unsigned char>(text[i + 1]))) {
      cw->push_back(static_cast<std::uint8_t>(130 + (ch - '0') * 10 + (text[i + 1] - '0')));
      ++i;
    } else if (ch < 128) {
      cw->push_back(static_cast<std::uint8_t>(ch + 1));
    } else {
      cw->push_back(235);
      cw->push_back(static_cast<std::uint8_t>(ch - 127));
    }
  }
}

// Values of one character in C40 (text = false) or Text (true); every byte has some.
std::vector<int> TripletValues(unsigned char ch, bool text) {
  std::vector<int> v;
  if (ch >= 128) {
    v = {1, 30};
    ch = static_cast<unsigned char>(ch - 128);
  }
  const bool basicLetter = text ? (ch >= 'a' && ch <= 'z') : (ch >= 'A' && ch <= 'Z');
  const bool otherLetter = text ? (ch >= 'A' && ch <= 'Z') : (ch >= 'a' && ch <= 'z');
  // Space must be handled ahead of the punctuation range below, where ch - 33 would give -1.
  if (ch == ' ') {
    v.push_back(3);
  } else if (ch >= '0' && ch <= '9') {
    v.push_back(ch - '0' + 4);
  } else if (basicLetter) {
    v.push_back(ch - (text ? 'a' : 'A') + 14);
  } else if (ch < 32) {
    v.insert(v.end(), {0, ch});
  } else if (ch <= 47) {
    v.insert(v.end(), {1, ch - 33});
  } else if (ch >= 58 && ch <= 64) {
    v.insert(v.end(), {1, ch - 58 + 15});
  } else if (ch >= 91 && ch <= 95) {
    v.insert(v.end(), {1, ch - 91 + 22});
  } else if (text && otherLetter) {
    v.insert(v.end(), {2, ch - 'A' + 1});
  } else if (text && ch == 96) {
    v.insert(v.end(), {2, 0});
  } else {
    v.insert(v.end(), {2, ch - 96});
  }
  return v;
}

// Each accepted character is one value; -1 makes EncodeTriplets reject the whole text.
int X12Value(unsigned char ch) {
  if (ch == 13)
    return 0;
  if (ch == '*')
    return 1;
  if (ch == '>')
    return 2;
  if (ch == ' ')
    return 3;
  if (ch >= '0' && ch <= '9')
    return ch - '0' + 4;
  if (ch >= 'A' && ch <= 'Z')
    return ch - 'A' + 14;
  return -1;
}

// C40, Text, X12: whole triples, Unlatch, the characters that do not fill a triple in ASCII.
bool EncodeTriplets(std::string_view text, Scheme scheme, std::vector<std::uint8_t>* cw) {
  // Values are kept per character so that trimming gives up whole characters and cannot split a
  // shift from the value it governs.
  std::vector<std::vector<int>> perChar;
  for (char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (scheme == Scheme::X12) {
      const int v = X12Value(ch);
      if (v < 0) {
        return false;
      }
      perChar.push_back({v});
    } else {
      perChar.push_back(TripletValues(ch, scheme == Scheme::Text));
    }
  }
  std::size_t chars = perChar.size();
  std::size_t count = 0;
  for (const auto& v : perChar) {
    count += v.size();
  }
  // Give trailing characters to ASCII until the values end on a whole triple, or (C40 and
  // Text only) one short of it, which a Shift 1 value that writes nothing completes.
  auto fits = [&](std::size_t n) { return n % 3 == 0 || (scheme != Scheme::X12 && n % 3 == 2); };
  // Ends at the latest when no character is left, because a count of 0 fits. "ABCD" in C40 has
  // four values, so D goes to ASCII; "AB" in X12 gives up both characters.
  while (!fits(count)) {
    --chars;
    count -= perChar[chars].size();
  }
  std::vector<int> values;
  for (std::size_t i = 0; i < chars; ++i) {
    values.insert(values.end(), perChar[i].begin(), perChar[i].end());
  }
  if (values.size() % 3 == 2) {
    values.push_back(0);
  }
  cw->push_back(scheme == Scheme::C40 ? 230 : scheme == Scheme::Text ? 239 : 238);
  for (std::size_t i = 0; i < values.size(); i += 3) {
    // Packs three values into 16 bits; the largest result, for 39, 39, 39, is 64000. "ABC" in C40
    // has values 14, 15, 16, giving 23017, stored as 89 and 233.
    const int v = 1600 * values[i] + 40 * values[i + 1] + values[i + 2] + 1;
    cw->push_back(static_cast<std::uint8_t>(v / 256));
    cw->push_back(static_cast<std::uint8_t>(v % 256));
  }
  cw->push_back(254);
  AsciiInto(text.substr(chars), cw);
  return true;
}

// Writes 6-bit values as a continuous bit stream, so four values make three codewords. Values must
// be below 64. The mask drops bits already written, and a final partial codeword is filled with
// zeros on the right.
void PackEdifact(const std::vector<int>& values, std::vector<std::uint8_t>* cw) {
  unsigned acc = 0;
  int bits = 0;
  for (int v : values) {
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    while (bits >= 8) {
      cw->push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
      acc &= (1u << bits) - 1;
    }
  }
  if (bits > 0) {
    cw->push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  }
}

// The upper limit keeps 95 out, whose low six bits are 31, the value EdifactTail writes as
// Unlatch.
bool EdifactChar(char c) {
  const auto ch = static_cast<unsigned char>(c);
  return ch >= 32 && ch <= 94;
}

// The EDIFACT latch and whole groups; the characters after them are left to the caller.
std::size_t EdifactGroups(std::string_view text, std::vector<std::uint8_t>* cw) {
  const std::size_t whole = text.size() / 4 * 4;
  std::vector<int> values;
  for (std::size_t i = 0; i < whole; ++i) {
    values.push_back(static_cast<unsigned char>(text[i]) & 0x3F);
  }
  cw->push_back(240);
  PackEdifact(values, cw);
  return whole;
}

// Expects the zero to three characters EdifactGroups left over, so with the Unlatch value at most
// three codewords are added. An empty tail still writes one: 31 shifted left by two, 124.
void EdifactTail(std::string_view tail, std::vector<std::uint8_t>* cw) {
  std::vector<int> values;
  for (char c : tail) {
    values.push_back(static_cast<unsigned char>(c) & 0x3F);
  }
  values.push_back(31);
  PackEdifact(values, cw);
}

// position is the 1-based place in the data stream, so the same value is stored differently as it
// moves. A length of 1 at position 2 becomes 1 + 298 % 255 + 1 = 45.
std::uint8_t Randomize255(int value, int position) {
  return static_cast<std::uint8_t>((value + (149 * position) % 255 + 1) % 256);
}

// Leaves in stream the codewords for this particular size. They can't be reused for another, since
// the EDIFACT ending depends on how much room is left.
bool FitsSize(std::string_view text, Scheme scheme, const Size& s,
              std::vector<std::uint8_t>* stream) {
  stream->clear();
  if (!EncodeInScheme(text, scheme, stream)) {
    return false;
  }
  if (scheme == Scheme::Edifact) {
    // The Unlatch group is only read when three data codewords are left for it; nearer the
    // end the last characters go in ASCII without Unlatch.
    std::vector<std::uint8_t> groups;
    const std::size_t whole = EdifactGroups(text, &groups);
    // For "ABCDE" in 12 x 12 the latch and one group use 4 of 5 codewords. One is left, so E goes
    // in as ASCII 70 and the text fits, where the Unlatch form would need 6. A negative difference
    // also enters here and is rejected by the size test below.
    if (s.data - static_cast<int>(groups.size()) <= 2) {
      *stream = groups;
      AsciiInto(text.substr(whole), stream);
    }
  }
  return static_cast<int>(stream->size()) <= s.data;
}

}  // namespace

// Works without a symbol size, so EDIFACT text ends with Unlatch here; FitsSize replaces that
// ending where the size calls for it. On false, codewords keeps its old content.
bool EncodeInScheme(std::string_view text, Scheme scheme, std::vector<std::uint8_t>* codewords) {
  std::vector<std::uint8_t> cw;
  switch (scheme) {
    case Scheme::Ascii:
      AsciiInto(text, &cw);
      break;
    case Scheme::C40:
    case Scheme::Text:
    case Scheme::X12:
      if (!EncodeTriplets(text, scheme, &cw)) {
        return false;
      }
      break;
    case Scheme::Edifact: {
      for (char c : text) {
        if (!EdifactChar(c)) {
          return false;
        }
      }
      const std::size_t whole = EdifactGroups(text, &cw);
      EdifactTail(text.substr(whole), &cw);
      break;
    }
    case Scheme::Base256: {
      const int length = static_cast<int>(text.size());
      if (length > 1555) {
        return false;
      }
      std::vector<int> field;
      // Up to 249 the length takes one codeword, above that two: 300 gives 250 and 50. The limit
      // of 1555 plus latch and two length codewords makes 1558, the largest data capacity in the
      // tables.
      if (length <= 249) {
        field.push_back(length);
      } else {
        field.push_back(length / 250 + 249);
        field.push_back(length % 250);
      }
      for (char c : text) {
        field.push_back(static_cast<unsigned char>(c));
      }
      cw.push_back(231);
      for (int v : field) {
        // The latch is already in cw, so size() + 1 is the position of the codeword being added;
        // the length field is randomized along with the bytes.
        cw.push_back(Randomize255(v, static_cast<int>(cw.size()) + 1));
      }
      break;
    }
  }
  *codewords = cw;
  return true;
}

// Scans the whole table because the rectangles follow the squares. For 9 codewords it picks 8 x 32
// with 10, or 16 x 16 with 12 when squareOnly is set. For 5, 12 x 12 wins over 8 x 18 by coming
// first.
bool ChooseSize(int dataCodewords, bool squareOnly, int* rows, int* columns) {
  const Size* best = nullptr;
  for (const Size& s : kSizes) {
    if ((squareOnly && !s.square()) || s.data < dataCodewords) {
      continue;
    }
    if (best == nullptr || s.data < best->data) {
      best = &s;
    }
  }
  if (best == nullptr || dataCodewords < 0) {
    return false;
  }
  *rows = best->rows;
  *columns = best->columns;
  return true;
}

bool SymbolCodewords(const std::vector<std::uint8_t>& dataCodewords, int rows, int columns,
                     std::vector<std::uint8_t>* allCodewords) {
  const Size* size = FindSize(rows, columns);
  if (size == nullptr || static_cast<int>(dataCodewords.size()) > size->data) {
    return false;
  }
  const Size& s = *size;
  std::vector<std::uint8_t> stream = dataCodewords;
  for (int q = static_cast<int>(stream.size()) + 1; q <= s.data; ++q) {
    if (q == static_cast<int>(dataCodewords.size()) + 1) {
      stream.push_back(129);
    } else {
      // Later pads depend on their 1-based position q. Data {66} in 10 x 10 is followed by 129,
      // then at q = 3 by 129 + 447 % 253 + 1 = 324, reduced to 70.
      int pad = 129 + (149 * q) % 253 + 1;
      if (pad > 254) {
        pad -= 254;
      }
      stream.push_back(static_cast<std::uint8_t>(pad));
    }
  }
  // Interleaving: stream position k belongs to block k mod B, through data and error codewords.
  const int b = s.blocks;
  stream.resize(s.total(), 0);
  for (int block = 0; block < b; ++block) {
    std::vector<std::uint8_t> data;
    for (int k = block; k < s.data; k += b) {
      data.push_back(stream[k]);
    }
    const std::vector<std::uint8_t> ecc = ReedSolomon(data, s.errorsPerBlock);
    // Finds the block's first error position, which isn't simply data + block when the data
    // doesn't divide evenly. In 144 x 144, 1558 data codewords over 10 blocks put block 8's first
    // error at 1558 and block 0's at 1560; blocks 8 and 9 hold 155 data codewords, the others 156.
    int k = s.data;
    while (k % b != block) {
      ++k;
    }
    for (std::uint8_t e : ecc) {
      stream[k] = e;
      k += b;
    }
  }
  *allCodewords = stream;
  return true;
}

bool PlaceCodewords(const std::vector<std::uint8_t>& allCodewords, int rows, int columns,
                    Modules* out) {
  const Size* size = FindSize(rows, columns);
  if (size == nullptr || static_cast<int>(allCodewords.size()) != size->total()) {
    return false;
  }
  const Size& s = *size;
  out->rows = s.rows;
  out->columns = s.columns;
  out->cells.assign(static_cast<std::size_t>(s.rows) * s.columns, 0);
  auto set = [&](int r, int c, std::uint8_t v) { out->cells[r * s.columns + c] = v; };
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) {
      const int rr = r % s.regionRows;
      const int cc = c % s.regionColumns;
      // The solid edges are tested first so they win the corners they share with the clock tracks.
      // The top right corner falls to the top clock and stays light, as region widths are even.
      if (cc == 0 || rr == s.regionRows - 1) {
        set(r, c, 1);  // solid finder edges
      } else if (rr == 0) {
        set(r, c, cc % 2 == 0);  // clock along the top
      } else if (cc == s.regionColumns - 1) {
        set(r, c, rr % 2 == 1);  // clock down the right side
      }
    }
  }
  const Layout layout(MappingRows(s), MappingColumns(s));
  // Indexes layout.bits up to total(), so a table row's data and error counts must match the
  // number of codewords its mapping matrix holds.
  for (int chr = 1; chr <= s.total(); ++chr) {
    for (int bit = 0; bit < 8; ++bit) {
      const auto [mr, mc] = layout.bits[chr - 1][bit];
      const auto [r, c] = SymbolModule(s, mr, mc);
      set(r, c, (allCodewords[chr - 1] >> (7 - bit)) & 1);
    }
  }
  for (const auto& [mr, mc] : layout.fixedDark) {
    const auto [r, c] = SymbolModule(s, mr, mc);
    set(r, c, 1);
  }
  return true;
}

bool EncodeSymbol(const std::vector<std::uint8_t>& dataCodewords, int rows, int columns,
                  Modules* out) {
  std::vector<std::uint8_t> stream;
  return SymbolCodewords(dataCodewords, rows, columns, &stream) &&
         PlaceCodewords(stream, rows, columns, out);
}

std::vector<std::uint8_t> ReedSolomonCodewords(const std::vector<std::uint8_t>& data, int e) {
  return ReedSolomon(data, e);
}

bool EncodeText(std::string_view text, Scheme scheme, Modules* out, int rows, int columns) {
  std::vector<std::uint8_t> stream;
  // One nonzero dimension is enough to request a fixed size, so giving rows without columns fails
  // in FindSize instead of choosing automatically.
  if (rows != 0 || columns != 0) {
    const Size* s = FindSize(rows, columns);
    return s != nullptr && FitsSize(text, scheme, *s, &stream) &&
           EncodeSymbol(stream, rows, columns, out);
  }
  // Encodes again for each square. Text the scheme cannot hold fails at every size and ends in
  // false.
  for (const Size& s : kSizes) {
    if (s.square() && FitsSize(text, scheme, s, &stream)) {
      return EncodeSymbol(stream, s.rows, s.columns, out);
    }
  }
  return false;
}

// Row and column are symbol coordinates, ring included, and must lie inside the matrix. A second
// flip restores the module.
void FlipModule(Modules* symbol, int row, int column) {
  symbol->cells[static_cast<std::size_t>(row) * symbol->columns + column] ^= 1;
}

bool CorruptCodewords(Modules* symbol, const std::vector<int>& streamPositions) {
  const Size* s = FindSize(symbol->rows, symbol->columns);
  if (s == nullptr) {
    return false;
  }
  const Layout layout(MappingRows(*s), MappingColumns(*s));
  // All positions are checked before the first flip, so a bad one leaves the symbol unchanged.
  for (int position : streamPositions) {
    if (position < 0 || position >= s->total()) {
      return false;
    }
  }
  // A position listed twice is flipped twice and ends up undamaged, so a test counting errors
  // needs distinct positions.
  for (int position : streamPositions) {
    for (const auto& [mr, mc] : layout.bits[position]) {
      const auto [r, c] = SymbolModule(*s, mr, mc);
      FlipModule(symbol, r, c);
    }
  }
  return true;
}

int SymbolDataCodewords(int rows, int columns) {
  const Size* s = FindSize(rows, columns);
  return s == nullptr ? -1 : s->data;
}

int SymbolTotalCodewords(int rows, int columns) {
  const Size* s = FindSize(rows, columns);
  return s == nullptr ? -1 : s->total();
}

int SymbolBlocks(int rows, int columns) {
  const Size* s = FindSize(rows, columns);
  return s == nullptr ? -1 : s->blocks;
}

std::vector<std::pair<int, int>> AllSymbolSizes() {
  std::vector<std::pair<int, int>> sizes;
  for (const Size& s : kSizes) {
    sizes.emplace_back(s.rows, s.columns);
  }
  return sizes;
}

std::vector<std::pair<int, int>> ExtendedRectangleSizes() {
  std::vector<std::pair<int, int>> sizes;
  for (const Size& s : kExtended) {
    sizes.emplace_back(s.rows, s.columns);
  }
  return sizes;
}

}  // namespace dm::testkit
