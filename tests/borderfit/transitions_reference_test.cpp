// The one-pass transition count against the plain three-step form: mend glitches in order, copy
// the end samples from their neighbours, count the changes. Both the count and the mended
// samples left in the buffer must agree.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "borderfit/borderfit.h"

namespace dm {
namespace {

int ReferenceCountTransitions(uint8* values, int length) {
  if (values == nullptr || length < 5) {
    return 0;
  }
  for (int i = 0; i + 2 < length; ++i) {
    if (values[i] == values[i + 2]) {
      values[i + 1] = values[i];
    }
  }
  values[0] = values[1];
  values[length - 1] = values[length - 2];
  int changes = 0;
  for (int i = 1; i < length; ++i) {
    changes += values[i] != values[i - 1] ? 1 : 0;
  }
  return changes;
}

TEST(CountTransitionsReference, RandomLinesOfEveryLengthAndAlphabet) {
  std::mt19937 rng(17);
  // Two values as the sampler gives them, three to mend a value between two others, and any
  // byte at all; runs of random length so that glitches and real changes both occur.
  const int alphabets[] = {2, 3, 256};
  for (const int alphabet : alphabets) {
    for (int length = 0; length <= 80; ++length) {
      for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8> values(static_cast<std::size_t>(length));
        // Long runs too: they are passed a word at a time, up to the sample that differs.
        const int meanRuns[] = {1, 2, 3, 4, 12, 30};
        const int meanRun = meanRuns[rng() % 6];
        uint8 current = 0;
        for (auto& v : values) {
          if (rng() % static_cast<unsigned>(meanRun) == 0) {
            const unsigned pick = rng() % static_cast<unsigned>(alphabet);
            current = static_cast<uint8>(alphabet == 2 ? pick * 255 : pick);
          }
          v = current;
        }
        std::vector<uint8> expected = values;
        const int want = ReferenceCountTransitions(expected.data(), length);
        const int got = CountTransitions(values.empty() ? nullptr : values.data(), length);
        ASSERT_EQ(got, want) << "length " << length << " alphabet " << alphabet;
        ASSERT_EQ(values, expected) << "length " << length << " alphabet " << alphabet;
      }
    }
  }
}

TEST(CountTransitionsReference, EveryBinaryLineUpToTwelveSamples) {
  for (int length = 5; length <= 12; ++length) {
    for (unsigned bits = 0; bits < (1u << length); ++bits) {
      std::vector<uint8> values(static_cast<std::size_t>(length));
      for (int i = 0; i < length; ++i) {
        values[static_cast<std::size_t>(i)] = (bits >> i) & 1u ? 255 : 0;
      }
      std::vector<uint8> expected = values;
      ASSERT_EQ(CountTransitions(values.data(), length),
                ReferenceCountTransitions(expected.data(), length))
          << "length " << length << " bits " << bits;
      ASSERT_EQ(values, expected);
    }
  }
}

// The read-only count takes two-level lines 64 samples at a time as bits, where runs of
// alternating samples (chains of glitches) cross word boundaries; any other line takes the
// sample-by-sample form. Both must give CountTransitions's count and leave the values alone.
TEST(CountTransitionsReference, ReadOnlyCountAgreesOnEveryKindOfLine) {
  std::mt19937 rng(29);
  const int lengths[] = {0,   1,   4,   5,   6,   7,   8,   9,   63,  64,   65,   66,  67,
                         127, 128, 129, 130, 191, 192, 193, 500, 999, 1000, 1001, 1300};
  for (const int length : lengths) {
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<uint8> values(static_cast<std::size_t>(length));
      // Mostly two-level lines; some with one other value, at a random place, for the fallback.
      const int meanRuns[] = {1, 1, 2, 3, 5, 40};
      const int meanRun = meanRuns[rng() % 6];
      // Stretches of strict alternation make long chains of glitches.
      const bool alternating = trial % 5 == 0;
      uint8 current = rng() % 2 != 0 ? 255 : 0;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (alternating && (i / 37) % 2 == 0) {
          current = static_cast<uint8>(255 - current);
        } else if (rng() % static_cast<unsigned>(meanRun) == 0) {
          current = rng() % 2 != 0 ? 255 : 0;
        }
        values[i] = current;
      }
      if (trial % 7 == 3 && length > 0) {
        values[rng() % values.size()] = static_cast<uint8>(1 + rng() % 254);
      }
      const std::vector<uint8> given = values;
      std::vector<uint8> mended = values;
      const int want = CountTransitions(mended.empty() ? nullptr : mended.data(), length);
      ASSERT_EQ(CountTransitionsReadOnly(values.empty() ? nullptr : values.data(), length), want)
          << "length " << length << " trial " << trial;
      ASSERT_EQ(values, given);
    }
  }
}

TEST(CountTransitionsReference, ReadOnlyCountOnEveryBinaryLineUpToFourteenSamples) {
  for (int length = 0; length <= 14; ++length) {
    for (unsigned bits = 0; bits < (1u << length); ++bits) {
      std::vector<uint8> values(static_cast<std::size_t>(length) + 1);
      for (int i = 0; i < length; ++i) {
        values[static_cast<std::size_t>(i)] = (bits >> i) & 1u ? 255 : 0;
      }
      std::vector<uint8> mended = values;
      ASSERT_EQ(CountTransitionsReadOnly(values.data(), length),
                CountTransitions(mended.data(), length))
          << "length " << length << " bits " << bits;
    }
  }
}

}  // namespace
}  // namespace dm
