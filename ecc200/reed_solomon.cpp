#include "ecc200/reed_solomon.h"

#include "ecc200/symbol_size.h"

namespace dm {
namespace {

constexpr GfTables BuildTables() {
  GfTables t{};
  t.exponent[0] = 1;
  for (int i = 1; i < 256; ++i) {
    int v = t.exponent[i - 1] * 2;
    if (v >= 256) {
      v ^= 0x12D;
    }
    t.exponent[i] = v;
  }
  // log 1 is 255, not 0: every use reduces modulo 255, where both stand for alpha^0.
  t.logarithm[0] = -255;
  for (int i = 1; i < 256; ++i) {
    t.logarithm[t.exponent[i]] = i;
  }
  return t;
}

constexpr GfTables kTables = BuildTables();

constexpr int kMaxLength = 256;

// Log-domain tables for the correction loops. The antilogarithm table runs on past 254 so that a
// sum of two logarithms (or a logarithm and a power below 255) needs no reduction modulo 255; the
// logarithm of 0 points past every such sum into a run of zeros, so a product with 0 needs no
// test either.
constexpr int kZeroLog = 511;
struct FastTables {
  uint8 antilog[2 * kZeroLog + 1];
  std::int16_t logarithm[256];
};

constexpr FastTables BuildFastTables() {
  FastTables f{};
  for (int i = 0; i < kZeroLog; ++i) {
    f.antilog[i] = static_cast<uint8>(kTables.exponent[i % 255]);
  }
  for (int i = kZeroLog; i < 2 * kZeroLog + 1; ++i) {
    f.antilog[i] = 0;
  }
  f.logarithm[0] = kZeroLog;
  for (int a = 1; a < 256; ++a) {
    f.logarithm[a] = static_cast<std::int16_t>(kTables.logarithm[a]);
  }
  return f;
}

constexpr FastTables kFast = BuildFastTables();

// GfMultiply for operands 0 ... 255.
inline int Multiply(int a, int b) {
  return kFast.antilog[kFast.logarithm[a] + kFast.logarithm[b]];
}

// GfDivide for a divisor other than 0.
inline int Divide(int a, int b) {
  return a == 0 ? 0 : kFast.antilog[kFast.logarithm[a] + 255 - kFast.logarithm[b]];
}

}  // namespace

const GfTables& FieldTables() {
  return kTables;
}

int GfMultiply(int a, int b) {
  if (a == 0 || b == 0) {
    return 0;
  }
  return kTables.exponent[(kTables.logarithm[a] + kTables.logarithm[b]) % 255];
}

int GfDivide(int a, int b) {
  if (a == 0) {
    return 0;
  }
  return kTables.exponent[(kTables.logarithm[a] - kTables.logarithm[b] + 255) % 255];
}

int CorrectBlock(uint8* block, int n, int k) {
  bool clean = false;
  return CorrectBlock(block, n, k, &clean);
}

int CorrectBlock(uint8* block, int n, int k, bool* clean) {
  *clean = false;
  const int e = n - k;
  if (n > 255 || k < 0) {
    return ERR_SYM_ECC;  // no ECC200 block is longer; the search covers 255 positions only
  }
  if (e < 1) {
    *clean = true;
    return 0;
  }
  const std::int16_t* log = kFast.logarithm;
  const uint8* antilog = kFast.antilog;

  // Sj = sum of block[i] alpha^(i j): the logarithm of each byte is looked up once, and i j is
  // carried modulo 255 by adding j, so the inner loop is one table read per byte.
  std::int16_t byteLog[kMaxLength];
  for (int i = 0; i < n; ++i) {
    byteLog[i] = log[block[i]];
  }
  std::int32_t syndrome[kMaxLength];
  int any = 0;
  syndrome[0] = 1;
  // Four syndromes share each pass over the bytes, so the byte logarithms are read a quarter as
  // often; each keeps its own power, as in the single form below that takes the rest.
  int first = 1;
  for (; first + 3 <= e; first += 4) {
    int s0 = 0;
    int s1 = 0;
    int s2 = 0;
    int s3 = 0;
    int p0 = 0;
    int p1 = 0;
    int p2 = 0;
    int p3 = 0;
    for (int i = 0; i < n; ++i) {
      const int b = byteLog[i];
      s0 ^= antilog[b + p0];
      s1 ^= antilog[b + p1];
      s2 ^= antilog[b + p2];
      s3 ^= antilog[b + p3];
      p0 += first;
      p1 += first + 1;
      p2 += first + 2;
      p3 += first + 3;
      p0 = p0 >= 255 ? p0 - 255 : p0;
      p1 = p1 >= 255 ? p1 - 255 : p1;
      p2 = p2 >= 255 ? p2 - 255 : p2;
      p3 = p3 >= 255 ? p3 - 255 : p3;
    }
    syndrome[first] = s0;
    syndrome[first + 1] = s1;
    syndrome[first + 2] = s2;
    syndrome[first + 3] = s3;
    any |= s0 | s1 | s2 | s3;
  }
  for (; first <= e; ++first) {
    int s = 0;
    int power = 0;
    for (int i = 0; i < n; ++i) {
      s ^= antilog[byteLog[i] + power];
      power += first;
      if (power >= 255) {
        power -= 255;
      }
    }
    syndrome[first] = s;
    any |= s;
  }
  if (any == 0) {
    *clean = true;
    return 0;
  }

  // Berlekamp-Massey: the shortest error locator C generating S1 ... SE.
  std::int32_t locator[kMaxLength] = {};
  std::int32_t previous[kMaxLength] = {};
  std::int32_t saved[kMaxLength] = {};
  std::int32_t term[kMaxLength] = {};
  locator[0] = 1;
  previous[0] = 1;
  int length = 0;
  int lastChange = 0;
  int lengthBefore = 0;
  int lastDiscrepancy = 1;
  for (int r = 1; r <= e; ++r) {
    int d = syndrome[r];
    for (int i = 1; i <= length; ++i) {
      d ^= Multiply(locator[i], syndrome[r - i]);
    }
    if (d == 0) {
      continue;
    }
    for (int i = 0; i <= r; ++i) {
      saved[i] = locator[i];
      term[i] = 0;
    }
    for (int i = 0; i <= lastChange && r - lastChange + i < kMaxLength; ++i) {
      term[r - lastChange + i] = previous[i];
    }
    const int f = Divide(d, lastDiscrepancy);
    for (int i = r; i >= 0; --i) {
      locator[i] ^= Multiply(f, term[i]);
    }
    if (r - lastChange + lengthBefore > length) {
      for (int i = 0; i < kMaxLength; ++i) {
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

  // Chien search over the 255 nonzero field elements, positions found from 254 downwards. Each
  // nonzero locator term Ci alpha^(i t) is kept as its logarithm, which step t + 1 advances by i.
  int termPower[kMaxLength];
  int termStep[kMaxLength];
  int terms = 0;
  for (int i = 1; i <= length; ++i) {
    if (locator[i] != 0) {
      termPower[terms] = log[locator[i]] % 255;
      termStep[terms] = i;
      ++terms;
    }
  }
  std::int32_t positions[kMaxLength];
  int found = 0;
  for (int t = 1; t <= 255; ++t) {
    int v = 1;
    for (int q = 0; q < terms; ++q) {
      int power = termPower[q] + termStep[q];
      if (power >= 255) {
        power -= 255;
      }
      termPower[q] = power;
      v ^= antilog[power];
    }
    if (v == 0) {
      positions[found++] = 255 - t;
    }
  }
  if (found == 0) {
    return ERR_RS_NO_ROOTS;
  }

  // Evaluator: C(x) (1 + S1 x + ... + SE x^E) up to degree E.
  std::int32_t evaluator[kMaxLength] = {};
  for (int h = 1; h <= e; ++h) {
    int w = 0;
    const int top = h < length ? h : length;
    for (int i = 0; i <= top; ++i) {
      w ^= Multiply(locator[i], syndrome[h - i]);
    }
    evaluator[h] = w;
  }

  const std::int32_t* exponent = kTables.exponent;
  for (int j = 0; j < found; ++j) {
    const int p = positions[j];
    const int x = exponent[p];
    // The evaluator at X^-1: the power (255 - p) h modulo 255 is carried by adding 255 - p.
    int num = 1;
    const int step = 255 - p;
    int power = 0;
    for (int h = 1; h <= e; ++h) {
      power += step;
      if (power >= 255) {
        power -= 255;
      }
      num ^= Multiply(evaluator[h], antilog[power]);
    }
    int den = x;
    for (int q = 0; q < found; ++q) {
      if (q != j) {
        den = Multiply(den, 1 ^ Divide(exponent[positions[q]], x));
      }
    }
    const int value = Divide(Multiply(x, num), den);
    if (p >= n) {
      return ERR_SYM_ECC;
    }
    block[p] = static_cast<uint8>(block[p] ^ value);
  }
  return 0;
}

}  // namespace dm
