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
  const std::int32_t* exponent = kTables.exponent;
  const int e = n - k;
  if (n > 255 || k < 0) {
    return ERR_SYM_ECC;  // no ECC200 block is longer; the search covers 255 positions only
  }
  if (e < 1) {
    return 0;
  }
  std::int32_t syndrome[kMaxLength] = {};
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
      d ^= GfMultiply(locator[i], syndrome[r - i]);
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
    const int f = GfDivide(d, lastDiscrepancy);
    for (int i = r; i >= 0; --i) {
      locator[i] ^= GfMultiply(f, term[i]);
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

  // Chien search over the 255 nonzero field elements, positions found from 254 downwards.
  std::int32_t positions[kMaxLength];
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

  // Evaluator: C(x) (1 + S1 x + ... + SE x^E) up to degree E.
  std::int32_t evaluator[kMaxLength] = {};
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

}  // namespace dm
