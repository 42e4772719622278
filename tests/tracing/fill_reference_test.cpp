// The edge fill on a stack shared by many fills against a plain fill with a stack of its own,
// built on the generic record stack: fill after fill on the same map, both must write the same
// pixels and return the same counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/containers.h"
#include "tracing/stage.h"

namespace dm {
namespace {

int ReferenceFill(uint8* map, int width, int height, int stride, Point seed, uint8 fillValue,
                  uint8 backgroundValue, int gap) {
  if (stride < width) {
    stride = width;
  }
  RecordStack stack;
  if (!RecordStackInit(&stack, static_cast<int>(sizeof(Point))) ||
      !RecordStackPush(&stack, &seed)) {
    RecordStackRelease(&stack);
    return ERR_NO_MEMORY;
  }
  int count = 0;
  Point p;
  while (RecordStackPop(&stack, &p)) {
    if (p.x < 0 || p.x >= width || p.y < 0 || p.y >= height) {
      continue;
    }
    uint8* row = map + static_cast<std::size_t>(p.y) * stride;
    if (row[p.x] == fillValue) {
      continue;
    }
    row[p.x] = fillValue;
    ++count;
    int leftmost = p.x;
    int rightmost = p.x;
    int run = 0;
    for (int x = p.x + 1; x < width; ++x) {
      if (row[x] == backgroundValue) {
        if (++run > gap) {
          break;
        }
      } else {
        row[x] = fillValue;
        ++count;
        run = 0;
        rightmost = x;
      }
    }
    run = 0;
    for (int x = p.x - 1; x >= 0; --x) {
      if (row[x] == backgroundValue) {
        if (++run > gap) {
          break;
        }
      } else {
        row[x] = fillValue;
        ++count;
        run = 0;
        leftmost = x;
      }
    }
    const int left = leftmost > 0 ? leftmost - 1 : 0;
    const int right = rightmost < width - 1 ? rightmost + 1 : width - 1;
    for (int pass = 0; pass < 2; ++pass) {
      const int dy = pass == 0 ? 1 : -1;
      for (int k = 1; k <= gap; ++k) {
        const long long y = p.y + static_cast<long long>(dy) * k;
        if (y < 0 || y >= height) {
          break;
        }
        const uint8* other = map + static_cast<std::size_t>(y) * stride;
        for (int x = left; x <= right; ++x) {
          const bool open = other[x] != fillValue && other[x] != backgroundValue;
          const bool nextOpen =
              x < right && other[x + 1] != fillValue && other[x + 1] != backgroundValue;
          if (open && !nextOpen) {
            const Point s{x, static_cast<int>(y)};
            if (!RecordStackPush(&stack, &s)) {
              RecordStackRelease(&stack);
              return ERR_NO_MEMORY;
            }
          }
        }
      }
    }
  }
  RecordStackRelease(&stack);
  return count;
}

// An edge map as the locator leaves it: edges on even coordinates only, along straight lines
// (the sides of symbols and of clutter) with breaks, plus scattered single edge pixels; some
// pixels already hold the mark, as after earlier fills of the same candidate. The stride may
// exceed the width, and the padding holds edge values that no fill may touch.
struct RandomMap {
  int width;
  int height;
  int stride;
  std::vector<uint8> bytes;
};

RandomMap MakeMap(std::mt19937* rng) {
  RandomMap m;
  m.width = 8 + static_cast<int>((*rng)() % 150);
  m.height = 8 + static_cast<int>((*rng)() % 150);
  m.stride = m.width + static_cast<int>((*rng)() % 3);
  m.bytes.assign(static_cast<std::size_t>(m.stride) * m.height, 0);
  for (int y = 0; y < m.height; ++y) {
    for (int x = m.width; x < m.stride; ++x) {
      m.bytes[static_cast<std::size_t>(y) * m.stride + x] = EDGE_VALUE;
    }
  }
  auto set = [&](int x, int y, uint8 v) {
    if (x >= 0 && x < m.width && y >= 0 && y < m.height) {
      m.bytes[static_cast<std::size_t>(y) * m.stride + x] = v;
    }
  };
  const int lines = 1 + static_cast<int>((*rng)() % 12);
  for (int l = 0; l < lines; ++l) {
    const double x0 = (*rng)() % static_cast<unsigned>(m.width);
    const double y0 = (*rng)() % static_cast<unsigned>(m.height);
    const double angle = ((*rng)() % 3600) * 3.14159265358979 / 1800.0;
    const int steps = 5 + static_cast<int>((*rng)() % 200);
    const int breakEvery = 3 + static_cast<int>((*rng)() % 40);
    for (int s = 0; s < steps; ++s) {
      if (s % breakEvery == 0 && (*rng)() % 2 == 0) {
        s += static_cast<int>((*rng)() % 9);
        continue;
      }
      const int x = static_cast<int>(x0 + s * std::cos(angle)) & ~1;
      const int y = static_cast<int>(y0 + s * std::sin(angle)) & ~1;
      set(x, y, EDGE_VALUE);
    }
  }
  const int dots = static_cast<int>((*rng)() % 300);
  for (int d = 0; d < dots; ++d) {
    const int x = static_cast<int>((*rng)() % static_cast<unsigned>(m.width)) & ~1;
    const int y = static_cast<int>((*rng)() % static_cast<unsigned>(m.height)) & ~1;
    set(x, y, (*rng)() % 8 == 0 ? MARK_VALUE : EDGE_VALUE);
  }
  // Now and then other values anywhere: the fill takes every value but the two it is given.
  if ((*rng)() % 4 == 0) {
    const int others = static_cast<int>((*rng)() % 200);
    for (int o = 0; o < others; ++o) {
      set(static_cast<int>((*rng)() % static_cast<unsigned>(m.width)),
          static_cast<int>((*rng)() % static_cast<unsigned>(m.height)),
          static_cast<uint8>((*rng)() & 0xFF));
    }
  }
  return m;
}

// A map on which one fill keeps hundreds of stretches pending at once: the first row edge pixels
// throughout, every even row below it single edge pixels eight columns apart (each a stretch of
// its own, since the fill bridges six background pixels and no more).
std::vector<uint8> LatticeMap(int width, int height) {
  std::vector<uint8> map(static_cast<std::size_t>(width) * height, 0);
  for (int x = 0; x < width; ++x) {
    map[static_cast<std::size_t>(x)] = EDGE_VALUE;
  }
  for (int y = 2; y < height; y += 2) {
    for (int x = 0; x < width; x += 8) {
      map[static_cast<std::size_t>(y) * width + x] = EDGE_VALUE;
    }
  }
  return map;
}

TEST(FillEdgeComponentReference, SharedStackFillsAsAFreshStackOnRandomMaps) {
  std::mt19937 rng(4242);
  FillStack shared{};
  const long long live = DmAllocStats().live;
  long long filled = 0;
  for (int map = 0; map < 400; ++map) {
    RandomMap m = MakeMap(&rng);
    std::vector<uint8> expected = m.bytes;
    const int gap = map % 5 == 0 ? static_cast<int>(rng() % 9) : FILL_GAP;
    for (int fill = 0; fill < 25; ++fill) {
      // Seeds mostly on the map's edge pixels, as the scan lines find them; some anywhere,
      // including outside.
      Point seed{static_cast<int>(rng() % static_cast<unsigned>(m.width + 4)) - 2,
                 static_cast<int>(rng() % static_cast<unsigned>(m.height + 4)) - 2};
      for (int tries = 0; tries < 50 && fill % 4 != 0; ++tries) {
        const Point p{static_cast<int>(rng() % static_cast<unsigned>(m.width)),
                      static_cast<int>(rng() % static_cast<unsigned>(m.height))};
        if (m.bytes[static_cast<std::size_t>(p.y) * m.stride + p.x] == EDGE_VALUE) {
          seed = p;
          break;
        }
      }
      const int want =
          ReferenceFill(expected.data(), m.width, m.height, m.stride, seed, MARK_VALUE, 0, gap);
      const int got = FillEdgeComponent(m.bytes.data(), m.width, m.height, m.stride, seed,
                                        MARK_VALUE, 0, gap, &shared);
      ASSERT_EQ(got, want) << "map " << map << " fill " << fill;
      ASSERT_EQ(m.bytes, expected) << "map " << map << " fill " << fill;
      filled += want;
    }
  }
  EXPECT_GT(filled, 10000);
  {
    // And one fill that needs the shared stack to grow.
    std::vector<uint8> bytes = LatticeMap(800, 40);
    std::vector<uint8> expected = bytes;
    const int want =
        ReferenceFill(expected.data(), 800, 40, 800, Point{0, 0}, MARK_VALUE, 0, FILL_GAP);
    EXPECT_EQ(FillEdgeComponent(bytes.data(), 800, 40, 800, Point{0, 0}, MARK_VALUE, 0, FILL_GAP,
                                &shared),
              want);
    EXPECT_EQ(bytes, expected);
  }
  EXPECT_GT(shared.capacity, 256);  // some fill needed the stack to grow
  ReleaseFillStack(&shared);
  EXPECT_EQ(DmAllocStats().live, live);
}

TEST(FillEdgeComponentReference, FailedStackLeavesTheMarksMadeAndTheNextFillWorks) {
  // A fill whose pending stretches outgrow the first storage.
  const int w = 800;
  const int h = 40;
  const std::vector<uint8> map = LatticeMap(w, h);
  std::vector<uint8> reference = map;
  const int full = ReferenceFill(reference.data(), w, h, w, Point{0, 0}, MARK_VALUE, 0, FILL_GAP);
  const long long live = DmAllocStats().live;

  struct Case {
    long long failAt;  // which allocation of the fill fails
    bool stackWasEmpty;
  };
  for (const Case c : {Case{1, true}, Case{2, true}, Case{1, false}}) {
    FillStack shared{};
    if (!c.stackWasEmpty) {
      std::vector<uint8> warm = map;
      ASSERT_EQ(
          FillEdgeComponent(warm.data(), w, h, w, Point{0, 0}, MARK_VALUE, 0, FILL_GAP, &shared),
          full);
    }
    std::vector<uint8> bytes = map;
    DmAllocFailAt(c.failAt);
    const int status =
        FillEdgeComponent(bytes.data(), w, h, w, Point{0, 0}, MARK_VALUE, 0, FILL_GAP, &shared);
    DmAllocFailAt(0);
    if (!c.stackWasEmpty) {
      // A stack already grown to what this fill needs allocates nothing.
      EXPECT_EQ(status, full);
      EXPECT_EQ(bytes, reference);
    } else {
      EXPECT_EQ(status, ERR_NO_MEMORY) << c.failAt;
      // The marks made before the failure stay, and none outside the component.
      long long marked = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_TRUE(bytes[i] == map[i] || (bytes[i] == MARK_VALUE && reference[i] == MARK_VALUE));
        marked += bytes[i] == MARK_VALUE ? 1 : 0;
      }
      EXPECT_EQ(marked > 0, c.failAt > 1);
      // The same stack serves the next fill, which completes the component.
      std::vector<uint8> again = map;
      EXPECT_EQ(
          FillEdgeComponent(again.data(), w, h, w, Point{0, 0}, MARK_VALUE, 0, FILL_GAP, &shared),
          full);
      EXPECT_EQ(again, reference);
    }
    ReleaseFillStack(&shared);
    EXPECT_EQ(DmAllocStats().live, live);
  }
}

}  // namespace
}  // namespace dm
