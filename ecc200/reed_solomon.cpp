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

// Products with the powers alpha^0 ... alpha^(kPowerTables - 1), one byte table per power:
// times[j][a] = a alpha^j. Every ECC200 block has at most 68 error codewords, so these cover
// every syndrome power, and every locator term of the root search, that a symbol needs.
constexpr int kPowerTables = 69;
struct PowerTables {
  uint8 times[kPowerTables][256];
};

constexpr PowerTables BuildPowerTables() {
  PowerTables p{};
  for (int j = 0; j < kPowerTables; ++j) {
    for (int a = 1; a < 256; ++a) {
      p.times[j][a] = static_cast<uint8>(kTables.exponent[(kTables.logarithm[a] + j) % 255]);
    }
  }
  return p;
}

constexpr PowerTables kPowers = BuildPowerTables();

// Syndromes j ... j + K - 1 of the block by Horner's rule, Sj = (...(b[n-1] alpha^j + b[n-2])
// alpha^j ...) alpha^j + b[0]: one table read and one exclusive-or per byte and syndrome. The K
// chains are independent, so they overlap in the processor instead of waiting on each other;
// each has a variable of its own so that it stays in a register.
template <int K>
int HornerSyndromes(const uint8* block, int n, int j, std::int32_t* syndrome) {
  static_assert(K == 1 || K == 2 || K == 4 || K == 8);
  const uint8* t = kPowers.times[j];
  int s0 = 0;
  [[maybe_unused]] int s1 = 0;
  [[maybe_unused]] int s2 = 0;
  [[maybe_unused]] int s3 = 0;
  [[maybe_unused]] int s4 = 0;
  [[maybe_unused]] int s5 = 0;
  [[maybe_unused]] int s6 = 0;
  [[maybe_unused]] int s7 = 0;
  for (int i = n - 1; i >= 0; --i) {
    const int b = block[i];
    s0 = t[s0] ^ b;
    if constexpr (K > 1) {
      s1 = t[256 + s1] ^ b;
    }
    if constexpr (K > 2) {
      s2 = t[512 + s2] ^ b;
      s3 = t[768 + s3] ^ b;
    }
    if constexpr (K > 4) {
      s4 = t[1024 + s4] ^ b;
      s5 = t[1280 + s5] ^ b;
      s6 = t[1536 + s6] ^ b;
      s7 = t[1792 + s7] ^ b;
    }
  }
  const int s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  int any = 0;
  for (int q = 0; q < K; ++q) {
    syndrome[j + q] = s[q];
    any |= s[q];
  }
  return any;
}

// S1 ... Se into syndrome[1 ... e]; returns their bitwise or, 0 for a codeword.
int ComputeSyndromes(const uint8* block, int n, int e, std::int32_t* syndrome) {
  int any = 0;
  int j = 1;
  for (; j + 8 <= e + 1 && j + 8 <= kPowerTables; j += 8) {
    any |= HornerSyndromes<8>(block, n, j, syndrome);
  }
  if (j + 4 <= e + 1 && j + 4 <= kPowerTables) {
    any |= HornerSyndromes<4>(block, n, j, syndrome);
    j += 4;
  }
  if (j + 2 <= e + 1 && j + 2 <= kPowerTables) {
    any |= HornerSyndromes<2>(block, n, j, syndrome);
    j += 2;
  }
  if (j + 1 <= e + 1 && j + 1 <= kPowerTables) {
    any |= HornerSyndromes<1>(block, n, j, syndrome);
    j += 1;
  }
  // Powers past the tables (no ECC200 block has them): the byte's logarithm plus i j, carried
  // modulo 255 by adding j.
  for (; j <= e; ++j) {
    int s = 0;
    int power = 0;
    for (int i = 0; i < n; ++i) {
      s ^= kFast.antilog[kFast.logarithm[block[i]] + power];
      power += j;
      if (power >= 255) {
        power -= 255;
      }
    }
    syndrome[j] = s;
    any |= s;
  }
  return any;
}

// The correction from the block's syndromes S1 ... Se (syndrome[1 ... e], not all zero). When
// `after` is given and the result is 0, it receives the syndromes of the block as corrected:
// each error value v at position p changes Sj by v alpha^(p j), so the syndromes before plus
// those of the corrections are exactly what a new pass over the bytes would give.
int CorrectFromSyndromes(uint8* block, int n, int e, const std::int32_t* syndrome,
                         std::int32_t* after) {
  const std::int16_t* log = kFast.logarithm;
  const uint8* antilog = kFast.antilog;

  // Berlekamp-Massey: the shortest error locator C generating S1 ... SE. Entries past e are
  // never read, so the arrays are set up to e only. The previous locator B is kept by pointer:
  // a length change makes the saved copy of C the new B, and the old B's array takes the next
  // copy. The term x^(r - m) B(x) is zero below r - m, so only its upper part is added to C.
  std::int32_t locator[kMaxLength];
  std::int32_t previousArray[kMaxLength];
  std::int32_t savedArray[kMaxLength];
  std::int16_t syndromeLog[kMaxLength];
  std::int32_t* previous = previousArray;
  std::int32_t* saved = savedArray;
  for (int i = 0; i <= e; ++i) {
    locator[i] = 0;
    previous[i] = 0;
    syndromeLog[i] = log[syndrome[i]];
  }
  syndromeLog[0] = 0;  // S0 = 1
  locator[0] = 1;
  previous[0] = 1;
  int length = 0;
  int lastChange = 0;
  int lengthBefore = 0;
  int lastDiscrepancy = 1;
  for (int r = 1; r <= e; ++r) {
    int d = syndrome[r];
    for (int i = 1; i <= length; ++i) {
      d ^= antilog[log[locator[i]] + syndromeLog[r - i]];
    }
    if (d == 0) {
      continue;
    }
    const bool lengthens = r - lastChange + lengthBefore > length;
    if (lengthens) {
      for (int i = 0; i <= r; ++i) {
        saved[i] = locator[i];
      }
    }
    const int f = Divide(d, lastDiscrepancy);
    const int shift = r - lastChange;
    for (int i = 0; i <= lastChange && shift + i < kMaxLength; ++i) {
      locator[shift + i] ^= Multiply(f, previous[i]);
    }
    if (lengthens) {
      std::int32_t* const spare = previous;
      previous = saved;
      saved = spare;
      const int oldLength = length;
      length = r - lastChange + lengthBefore;
      lengthBefore = oldLength;
      lastChange = r;
      lastDiscrepancy = d;
      // The length never shrinks: once past e / 2 the block is beyond correction.
      if (length > e / 2) {
        return ERR_RS_TOO_MANY_ERRORS;
      }
    }
  }

  // Chien search over the 255 nonzero field elements, positions found from 254 downwards. Each
  // nonzero locator term Ci alpha^(i t) is kept as its value, which step t + 1 multiplies by
  // alpha^i through the product table of that power (or as its logarithm, which the step
  // advances by i, for powers past the tables).
  int degree = 0;
  int terms = 0;
  int termValue[kMaxLength + 3];
  int termStep[kMaxLength];
  bool tabled = true;
  for (int i = 1; i <= length; ++i) {
    if (locator[i] != 0) {
      termValue[terms] = locator[i];
      termStep[terms] = i;
      ++terms;
      degree = i;
      tabled = tabled && i < kPowerTables;
    }
  }
  // Roots with positions at n or beyond come first (t up to 255 - n); the first of them would
  // end the correction with ERR_SYM_ECC before any byte changed, so the search ends there too.
  // A locator of degree D has at most D roots: once D are found, none is left.
  const int firstInside = 256 - n;
  std::int32_t positions[kMaxLength];
  int found = 0;
  if (tabled) {
    // A run of steps at a time: four terms advance together through the run, each in a
    // register of its own, adding into the run's sums; the run's roots are then taken in order
    // of t, so both ends of the search stay where they were.
    constexpr int kRun = 64;
    const uint8* stepTable[kMaxLength + 3];
    for (int q = 0; q < terms; ++q) {
      stepTable[q] = kPowers.times[termStep[q]];
    }
    // Terms of value 0 stay 0 and add nothing: they fill the last group of four.
    int grouped = terms;
    for (; grouped % 4 != 0; ++grouped) {
      termValue[grouped] = 0;
      stepTable[grouped] = kPowers.times[0];
    }
    int sums[kRun];
    for (int first = 1; first <= 255 && found < degree; first += kRun) {
      const int count = 256 - first < kRun ? 256 - first : kRun;
      for (int i = 0; i < count; ++i) {
        sums[i] = 1;
      }
      for (int q = 0; q < grouped; q += 4) {
        const uint8* t0 = stepTable[q];
        const uint8* t1 = stepTable[q + 1];
        const uint8* t2 = stepTable[q + 2];
        const uint8* t3 = stepTable[q + 3];
        int v0 = termValue[q];
        int v1 = termValue[q + 1];
        int v2 = termValue[q + 2];
        int v3 = termValue[q + 3];
        for (int i = 0; i < count; ++i) {
          v0 = t0[v0];
          v1 = t1[v1];
          v2 = t2[v2];
          v3 = t3[v3];
          sums[i] ^= v0 ^ v1 ^ v2 ^ v3;
        }
        termValue[q] = v0;
        termValue[q + 1] = v1;
        termValue[q + 2] = v2;
        termValue[q + 3] = v3;
      }
      for (int i = 0; i < count && found < degree; ++i) {
        if (sums[i] == 0) {
          const int t = first + i;
          if (t < firstInside) {
            return ERR_SYM_ECC;
          }
          positions[found++] = 255 - t;
        }
      }
    }
  } else {
    for (int q = 0; q < terms; ++q) {
      termValue[q] = log[termValue[q]] % 255;
    }
    for (int t = 1; t <= 255 && found < degree; ++t) {
      int v = 1;
      for (int q = 0; q < terms; ++q) {
        int power = termValue[q] + termStep[q];
        if (power >= 255) {
          power -= 255;
        }
        termValue[q] = power;
        v ^= antilog[power];
      }
      if (v == 0) {
        if (t < firstInside) {
          return ERR_SYM_ECC;
        }
        positions[found++] = 255 - t;
      }
    }
  }
  if (found == 0) {
    return ERR_RS_NO_ROOTS;
  }

  // Evaluator: C(x) (1 + S1 x + ... + SE x^E) up to degree E.
  std::int32_t evaluator[kMaxLength];
  for (int h = 1; h <= e; ++h) {
    int w = 0;
    const int top = h < length ? h : length;
    for (int i = 0; i <= top; ++i) {
      w ^= antilog[log[locator[i]] + syndromeLog[h - i]];
    }
    evaluator[h] = w;
  }

  if (after != nullptr) {
    for (int j = 1; j <= e; ++j) {
      after[j] = syndrome[j];
    }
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
    block[p] = static_cast<uint8>(block[p] ^ value);
    if (after != nullptr && value != 0) {
      // v alpha^(p j) for j = 1 ... e, its logarithm carried modulo 255 by adding p.
      int valuePower = log[value] % 255;
      for (int h = 1; h <= e; ++h) {
        valuePower += p;
        if (valuePower >= 255) {
          valuePower -= 255;
        }
        after[h] ^= antilog[valuePower];
      }
    }
  }
  return 0;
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
  return CorrectBlock(block, n, k, &clean, nullptr);
}

int CorrectBlock(uint8* block, int n, int k, bool* clean) {
  return CorrectBlock(block, n, k, clean, nullptr);
}

int CorrectBlock(uint8* block, int n, int k, bool* clean, BlockSyndromes* after) {
  *clean = false;
  const int e = n - k;
  if (n > 255 || k < 0) {
    return ERR_SYM_ECC;  // no ECC200 block is longer; the search covers 255 positions only
  }
  if (e < 1) {
    *clean = true;
    return 0;
  }
  std::int32_t syndrome[kMaxLength];
  syndrome[0] = 1;
  if (ComputeSyndromes(block, n, e, syndrome) == 0) {
    *clean = true;
    if (after != nullptr) {
      for (int j = 1; j <= e; ++j) {
        after->s[j] = 0;
      }
    }
    return 0;
  }
  return CorrectFromSyndromes(block, n, e, syndrome, after != nullptr ? after->s : nullptr);
}

int CorrectBlockFrom(uint8* block, int n, int k, const BlockSyndromes& syndromes) {
  const int e = n - k;
  if (n > 255 || k < 0) {
    return ERR_SYM_ECC;
  }
  if (e < 1) {
    return 0;
  }
  int any = 0;
  for (int j = 1; j <= e; ++j) {
    any |= syndromes.s[j];
  }
  if (any == 0) {
    return 0;
  }
  std::int32_t syndrome[kMaxLength];
  syndrome[0] = 1;
  for (int j = 1; j <= e; ++j) {
    syndrome[j] = syndromes.s[j];
  }
  return CorrectFromSyndromes(block, n, e, syndrome, nullptr);
}

}  // namespace dm
