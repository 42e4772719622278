// The locator's list operations and pairing look partners up through a grid of cells; here each
// runs beside the plain scan over every pair that it replaces (kept below as the reference) on
// the segments of scene images, of the decode fuzzer's corpus images and of random segment sets,
// and the two must leave exactly the same lists: the same segments and candidates, in the same
// order.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <algorithm>
#include <utility>
#include "foundation/alloc.h"
#include "locator/locator.h"
#include "locator/locator_internal.h"
#include "locator_fixtures.h"
#include "reference_edge_maps.h"
#include "testkit/scene.h"
#include "testkit/sceneset.h"
#include "testkit/testkit.h"

namespace dm {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using test::SegmentList;

// ---- The reference: every pair compared -----------------------------------------------------

i64 LengthSquared(Segment s) {
  // Squared lengths order segments as lengths do, without a root; 64 bits leave room for the
  // far-off segments of the random sets.
  return DistanceSquared64(Point{s.x1, s.y1}, Point{s.x2, s.y2});
}

// Removal without shifting: the last segment takes the place of the removed one. This changes the
// order of the list, which the tests compare, so the moment of each removal matters as much as the
// choice.
void RemoveAt(RecordArray* list, int i) {
  *RecordAt<Segment>(*list, i) = *RecordAt<Segment>(*list, list->count - 1);
  --list->count;
}

void ReferenceMerge(RecordArray* list, int tolerance) {
  int before = 0;
  // Passes repeat until one removes nothing, because a segment that has grown may chain with one
  // it failed against earlier. Each further pass needs at least one removal, so the loop ends.
  do {
    before = list->count;
    for (int i = 0; i < list->count; ++i) {
      int k = 1;
      while (k < list->count) {
        // The partners of i are visited in a circle starting just after it: with 5 segments and i
        // = 3, j runs 4, 0, 1, 2.
        int j = i + k;
        if (j >= list->count) {
          j -= list->count;
        }
        Segment* a = RecordAt<Segment>(*list, i);
        // The partner is copied because RemoveAt overwrites its slot, while a stays a pointer so
        // that it can be extended in place.
        const Segment b = *RecordAt<Segment>(*list, j);
        if (!SegmentsChain(*a, b, tolerance)) {
          ++k;
          continue;
        }
        // The merged segment keeps its own start and takes the partner's end, so the direction of
        // the chain is preserved.
        a->x2 = b.x2;
        a->y2 = b.y2;
        // Taken before the removal shrinks the list. When i is the last slot, RemoveAt moves the
        // merged segment into slot j and slot i falls past the end, so the scan for this i has to
        // stop.
        const bool mergedWasLast = i == list->count - 1;
        // k is left as it is. If j lies after i, the same slot, refilled from the end, is tested
        // next. Past the wrap the smaller count moves j on by one: with 5 segments, i = 3 and k =
        // 3, j is 1, then 6 - 4 = 2, and the refilled slot 1 waits for the next pass.
        RemoveAt(list, j);
        if (mergedWasLast) {
          break;
        }
      }
    }
  } while (list->count != before);
}

void ReferenceJoin(RecordArray* list, int gap) {
  // The count is fixed before anything is appended, so bridges are not joined in their turn and
  // the loops end.
  const int n = list->count;
  for (int i = 0; i < n; ++i) {
    for (int k = 1; k < n; ++k) {
      int j = i + k;
      if (j >= n) {
        j -= n;
      }
      // Held by value, so both stay valid even if the append moves the storage.
      const Segment a = *RecordAt<Segment>(*list, i);
      const Segment b = *RecordAt<Segment>(*list, j);
      if (SegmentsJoinable(a, b, gap)) {
        // The bridge runs from the start of a to the end of b, and both originals stay in the
        // list. Since (a, b) and (b, a) are both visited, the order handed to SegmentsJoinable
        // counts.
        const Segment bridge{a.x1, a.y1, b.x2, b.y2};
        RecordArrayAppend(list, &bridge);
      }
    }
  }
}

// The intervals are closed, so boxes that share just an edge or a corner overlap.
bool BoundsOverlap(const ComponentBox& p, const ComponentBox& q) {
  return p.minX <= q.maxX && q.minX <= p.maxX && p.minY <= q.maxY && q.minY <= p.maxY;
}

// The limit is two units squared and the comparison strict: a point exactly two units away does
// not count, and both points must pass.
bool WithinTwoUnitsOfLine(Segment line, Point p, Point q) {
  return PointLineDistanceSquared(line, p) < 4.0 && PointLineDistanceSquared(line, q) < 4.0;
}

// For each a the whole of listB is scanned, and of two duplicates the shorter goes. A removal
// alters what later segments are compared with, so the scan order decides the result.
void ReferenceSuppress(RecordArray* listA, RecordArray* listB) {
  int i = 0;
  while (i < listA->count) {
    const Segment a = *RecordAt<Segment>(*listA, i);
    ComponentBox boundsA{};
    SegmentBounds(a, &boundsA);
    const i64 la = LengthSquared(a);
    bool removedA = false;
    int j = 0;
    while (j < listB->count) {
      const Segment b = *RecordAt<Segment>(*listB, j);
      ComponentBox boundsB{};
      SegmentBounds(b, &boundsB);
      if (BoundsOverlap(boundsA, boundsB)) {
        // Only a strictly longer a removes b; on equal lengths the other branch runs and a is the
        // one dropped.
        if (la > LengthSquared(b)) {
          if (WithinTwoUnitsOfLine(a, Point{b.x1, b.y1}, Point{b.x2, b.y2})) {
            RemoveAt(listB, j);
            // j stays, since its slot now holds the former last segment, which has not yet been
            // compared with a.
            continue;
          }
        } else if (WithinTwoUnitsOfLine(b, Point{a.x1, a.y1}, Point{a.x2, a.y2})) {
          // Once a is gone its scan ends, and i stays put because the slot has been refilled from
          // the end; if a was the last one, the outer loop stops.
          RemoveAt(listA, i);
          removedA = true;
          break;
        }
      }
      ++j;
    }
    if (!removedA) {
      ++i;
    }
  }
}

// Tests value <= 4 * length2 without overflow, for arguments that are not negative. If the product
// would not fit 64 unsigned bits, it exceeds any i64 and the answer is true. On squared distances
// the factor 4 means twice the length: a length of 5 gives 25 and admits values up to 100, a
// distance of 10.
bool AtMostFourTimes(i64 value, i64 length2) {
  const auto limit = static_cast<u64>(length2);
  if (limit > UINT64_MAX / 4) {
    return true;
  }
  return static_cast<u64>(value) <= 4 * limit;
}

// Comparing b with INT_MAX - a avoids forming a sum that might overflow. With a = INT_MAX - 1, b =
// 1 still gives INT_MAX exactly and b = 2 is clamped to it. Both arguments are squared distances,
// so neither is negative.
int SaturatedSum(i64 a, i64 b) {
  if (a > INT_MAX || b > INT_MAX - a) {
    return INT_MAX;
  }
  return static_cast<int>(a + b);
}

std::vector<SymbolCandidate> ReferencePairs(const std::vector<Segment>& first,
                                            const std::vector<Segment>& second) {
  std::vector<SymbolCandidate> out;
  // Results come out in the order of first, then of second; this is the order PairArms must
  // reproduce.
  for (const Segment& a : first) {
    const i64 lengthA = LengthSquared(a);
    for (const Segment& b : second) {
      double cosSquared = 0.0;
      if (!IsLCorner(a, b, &cosSquared)) {
        continue;
      }
      Point corner{};
      if (IntersectLines(a, b, &corner) != OK) {
        continue;
      }
      // The first arm has to run towards the corner: its start is at least as far from it as its
      // end, and no farther than twice the arm's length. For (0,0)-(10,0) and a corner at (12,0),
      // 144 >= 4 and 144 <= 400 pass; a corner at (21,0) gives 441 and fails.
      const i64 outerA = DistanceSquared64(Point{a.x1, a.y1}, corner);
      if (outerA < DistanceSquared64(Point{a.x2, a.y2}, corner) ||
          !AtMostFourTimes(outerA, lengthA)) {
        continue;
      }
      // The mirror of the test above: the second arm runs away from the corner, so here its end is
      // the outer point.
      const i64 outerB = DistanceSquared64(corner, Point{b.x2, b.y2});
      if (outerB < DistanceSquared64(Point{b.x1, b.y1}, corner) ||
          !AtMostFourTimes(outerB, LengthSquared(b))) {
        continue;
      }
      // The score is the sum of the squared distances from the corner to the two outer ends, so
      // larger Ls score higher until the sum saturates.
      out.push_back(SymbolCandidate{a, b, corner, SaturatedSum(outerA, outerB), cosSquared});
    }
  }
  return out;
}

// ---- Comparison -----------------------------------------------------------------------------

bool SameSegments(const std::vector<Segment>& p, const std::vector<Segment>& q) {
  if (p.size() != q.size()) {
    return false;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!test::SameSegment(p[i], q[i])) {
      return false;
    }
  }
  return true;
}

// The cosine is compared by its bytes, so even a difference in the last bit counts, and 0.0 and
// -0.0 differ.
bool SameCandidate(const SymbolCandidate& p, const SymbolCandidate& q) {
  return test::SameSegment(p.firstArm, q.firstArm) && test::SameSegment(p.secondArm, q.secondArm) &&
         p.corner.x == q.corner.x && p.corner.y == q.corner.y && p.score == q.score &&
         std::memcmp(&p.cosSquared, &q.cosSquared, sizeof(double)) == 0;
}

// The first position where the lists differ, -1 when they are the same.
int FirstDifference(const std::vector<SymbolCandidate>& p, const std::vector<SymbolCandidate>& q) {
  const std::size_t n = p.size() < q.size() ? p.size() : q.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!SameCandidate(p[i], q[i])) {
      return static_cast<int>(i);
    }
  }
  // If one list is the beginning of the other, they differ where the shorter ends: sizes 3 and 5
  // with equal first entries give 3.
  return p.size() == q.size() ? -1 : static_cast<int>(n);
}

void Fill(SegmentList* list, const std::vector<Segment>& segments) {
  for (const Segment& s : segments) {
    RecordArrayAppend(list->get(), &s);
  }
}

// Merging, joining and the cross-list clean-up, each by both roads from the same input.
void ExpectSameRefinement(const std::vector<Segment>& input, int tolerance, int gap,
                          const std::string& label) {
  SegmentList mine;
  Fill(&mine, input);
  SegmentList theirs;
  Fill(&theirs, input);
  MergeChainedSegments(mine.get(), tolerance);
  ReferenceMerge(theirs.get(), tolerance);
  // A fatal failure leaves this function, so joining is compared only from equal merged lists.
  ASSERT_TRUE(SameSegments(mine.items(), theirs.items())) << label << ": merged lists differ";
  JoinSegments(mine.get(), gap);
  ReferenceJoin(theirs.get(), gap);
  ASSERT_TRUE(SameSegments(mine.items(), theirs.items())) << label << ": joined lists differ";
}

void ExpectSameSuppression(const std::vector<Segment>& a, const std::vector<Segment>& b,
                           const std::string& label) {
  SegmentList mineA;
  Fill(&mineA, a);
  SegmentList mineB;
  Fill(&mineB, b);
  SegmentList theirsA;
  Fill(&theirsA, a);
  SegmentList theirsB;
  Fill(&theirsB, b);
  // Both calls may shorten either list, which is why each side has its own copies of a and b.
  SuppressCrossDuplicates(mineA.get(), mineB.get());
  ReferenceSuppress(theirsA.get(), theirsB.get());
  ASSERT_TRUE(SameSegments(mineA.items(), theirsA.items())) << label << ": axis lists differ";
  ASSERT_TRUE(SameSegments(mineB.items(), theirsB.items())) << label << ": diagonal lists differ";
}

void ExpectSamePairs(const std::vector<Segment>& first, const std::vector<Segment>& second,
                     const std::string& label) {
  SegmentList a;
  Fill(&a, first);
  SegmentList b;
  Fill(&b, second);
  test::CandidateList mine;
  PairArms(a.get(), b.get(), mine.get());
  const int at = FirstDifference(mine.items(), ReferencePairs(first, second));
  ASSERT_EQ(at, -1) << label << ": pairs differ from position " << at;
}

// ---- Segments of images ---------------------------------------------------------------------

struct Grey {
  std::string name;
  int width = 0;
  int height = 0;
  // Rows are packed without slack: the functions below pass width as the stride.
  std::vector<uint8> pixels;
};

// The traced segments of each map (grid units) before any clean-up: with a merge tolerance and a
// join gap of 0 and no shortest length, TraceSegments leaves its lists as traced.
std::vector<std::vector<Segment>> TracedSegments(const Grey& image) {
  // The grid samples every second pixel each way, so an odd last column or row has no sample.
  const int hw = image.width / 2;
  const int hh = image.height / 2;
  const auto cells = static_cast<std::size_t>(hw) * hh;
  std::vector<std::int16_t> gx(cells);
  std::vector<std::int16_t> gy(cells);
  std::vector<std::vector<uint8>> maps(4, std::vector<uint8>(cells));
  std::vector<uint8> edgeMap(image.pixels.size());
  // Sized to four up front, so callers can index every map even when the reference reports an
  // error and the lists come back empty.
  std::vector<std::vector<Segment>> lists(4);
  if (test::ReferenceEdgeMaps(image.pixels.data(), image.width, image.height, image.width,
                              GRADIENT_FLOOR, gx.data(), gy.data(), edgeMap.data(), maps[0].data(),
                              maps[1].data(), maps[2].data(), maps[3].data()) != OK) {
    return lists;
  }
  // The packed maps the locator forms hold the same marks, bit k for map k.
  std::vector<uint8> packedEdgeMap(image.pixels.size() + 1);
  std::vector<uint8> directions(cells + 1);
  EXPECT_EQ(ComputeEdgeMaps(image.pixels.data(), image.width, image.height, image.width,
                            GRADIENT_FLOOR, packedEdgeMap.data(), directions.data()),
            OK);
  // The extra byte was just room at the end; without this the two vectors would differ in size and
  // could not compare equal.
  packedEdgeMap.pop_back();
  EXPECT_TRUE(packedEdgeMap == edgeMap) << image.name << ": edge maps differ";
  for (std::size_t at = 0; at < cells; ++at) {
    // Shifts bind tighter than |, and each map holds 0 or 1, so marks in maps 0 and 2 give 1 | 4 =
    // 5.
    const int bits = maps[0][at] | maps[1][at] << 1 | maps[2][at] << 2 | maps[3][at] << 3;
    if (directions[at] != bits) {
      ADD_FAILURE() << image.name << ": direction maps differ at grid sample " << at;
      // One report per image is enough; a systematic difference would otherwise fail at every
      // sample.
      break;
    }
  }
  for (int k = 0; k < 4; ++k) {
    SegmentList list;
    TraceSegments(maps[k].data(), hw, hh, hw, gx.data(), gy.data(), 5, 0, 0, 0, list.get());
    lists[k] = list.items();
  }
  return lists;
}

std::vector<std::vector<Segment>> FinalSegments(const Grey& image) {
  std::vector<uint8> edgeMap(image.pixels.size());
  SegmentList lists[4];
  ExtractEdgeSegments(image.pixels.data(), image.width, image.height, image.width, edgeMap.data(),
                      GRADIENT_FLOOR, 10, 10, 40, 20, lists[0].get(), lists[1].get(),
                      lists[2].get(), lists[3].get());
  // The order is that of the maps, because ARM_LIST_PAIRS indexes into it. The edge map filled by
  // the call is dropped.
  return {lists[0].items(), lists[1].items(), lists[2].items(), lists[3].items()};
}

// Every list operation and every pairing on one image's segments.
void ExpectSameOnImage(const Grey& image) {
  // The clean-up as ExtractEdgeSegments runs it, with the reference's result fed on.
  std::vector<std::vector<Segment>> traced = TracedSegments(image);
  for (int k = 0; k < 4; ++k) {
    ExpectSameRefinement(traced[k], 5, 20, image.name + " map " + std::to_string(k));
    // The reference runs again here because ExpectSameRefinement keeps its lists to itself.
    // Feeding on the reference result gives the suppression check its input independently of the
    // code under test.
    SegmentList reference;
    Fill(&reference, traced[k]);
    ReferenceMerge(reference.get(), 5);
    ReferenceJoin(reference.get(), 20);
    traced[k].clear();
    for (const Segment& s : reference.items()) {
      // Squared, so segments shorter than 10 grid units are dropped: (0,0)-(6,8) gives exactly 100
      // and stays.
      if (LengthSquared(s) >= 100) {
        traced[k].push_back(s);
      }
    }
  }
  // Maps 0 and 1 are each set against maps 2 and 3. Every pairing starts from the same traced
  // lists, not from what an earlier one left.
  for (const auto& [axis, diagonal] : {std::pair{0, 2}, {0, 3}, {1, 2}, {1, 3}}) {
    ExpectSameSuppression(traced[axis], traced[diagonal], image.name);
  }
  const std::vector<std::vector<Segment>> final = FinalSegments(image);
  for (const auto& pair : ARM_LIST_PAIRS) {
    ExpectSamePairs(final[pair[0]], final[pair[1]],
                    image.name + " lists " + std::to_string(pair[0]) + std::to_string(pair[1]));
  }

  // The whole locator against the reference pairing ranked the same way: below the pairing
  // cap the lists agree in full, but for the failed candidates past the first few.
  std::vector<SymbolCandidate> reference;
  for (const auto& pair : ARM_LIST_PAIRS) {
    const std::vector<SymbolCandidate> some = ReferencePairs(final[pair[0]], final[pair[1]]);
    reference.insert(reference.end(), some.begin(), some.end());
  }
  const int cap = PAIRING_FACTOR * MaxCandidates(image.width, image.height);
  // Above the cap the locator would hold fewer pairs than this full list, and the comparison below
  // would no longer be like with like.
  ASSERT_LE(static_cast<int>(reference.size()), cap) << image.name << ": the cap would bind";
  std::vector<uint8> edgeMap(image.pixels.size());
  test::CandidateList mine;
  // This call has to precede the ranking below, which reads the edge map it fills.
  const int status = LocateCandidates(image.pixels.data(), image.width, image.height, image.width,
                                      mine.get(), edgeMap.data());
  // With no pair at all the locator must report ERR_NOT_FOUND, and there is nothing left to rank.
  if (reference.empty()) {
    EXPECT_EQ(status, ERR_NOT_FOUND) << image.name;
    return;
  }
  ASSERT_EQ(status, OK) << image.name;
  test::CandidateList ranked;
  for (const SymbolCandidate& c : reference) {
    RecordArrayAppend(ranked.get(), &c);
  }
  int passed = 0;
  RankCandidatesCountingPasses(ranked.get(), edgeMap.data(), image.width, image.height, image.width,
                               &passed);
  // The same trimming as the locator's result, using the pass count that the ranking has just
  // written.
  DropFailedBeyondTheFirstFew(ranked.get(), passed);
  const int at = FirstDifference(mine.items(), ranked.items());
  EXPECT_EQ(at, -1) << image.name << ": candidates differ from position " << at;
}

TEST(LookupIdentityTest, SceneSetImagesGiveTheSameSegmentsAndCandidates) {
  // Every fourth scene of each category keeps the run short and still spans sizes, angles,
  // blur, noise, lighting and clutter.
  int images = 0;
  for (const std::string& category : testkit::SceneCategories()) {
    std::vector<testkit::SceneCase> cases;
    std::string error;
    ASSERT_TRUE(testkit::SceneSetCategory(category, &cases, &error)) << error;
    for (std::size_t i = 0; i < cases.size(); i += 4) {
      testkit::Scene scene;
      ASSERT_TRUE(testkit::RenderSceneCase(cases[i], &scene, &error)) << error;
      ExpectSameOnImage(
          Grey{cases[i].name, scene.image.width, scene.image.height, scene.image.pixels});
      ++images;
    }
  }
  // Guards against a scene set that shrinks until the loops check next to nothing.
  EXPECT_GT(images, 60);
}

// The decode fuzzer's seeds, laid out as its harness lays them (width, height and stride slack
// from the first five bytes, the rest repeated): corpus images, scenes and crafted patterns.
TEST(LookupIdentityTest, FuzzCorpusImagesGiveTheSameSegmentsAndCandidates) {
  const std::string dir = std::string(DM_SOURCE_DIR) + "/fuzz/corpus/fuzz_decode/";
  const char* names[] = {"corpus-01",
                         "corpus-09",
                         "corpus-12",
                         "corpus-14",
                         "corpus-16",
                         "corpus-C40",
                         "corpus-EDIFACT",
                         "corpus-HelloWorld_Text_L_Kaywa_2_error_byte",
                         "corpus-abcd-26x12",
                         "corpus-abcdefg",
                         "corpus-distorted",
                         "corpus-eci",
                         "corpus-gs1-figure-4_15_1-2-32x32",
                         "corpus-url-kaywa",
                         "noise",
                         "scene-bent-0",
                         "scene-bent-4"};
  int images = 0;
  for (const char* name : names) {
    std::ifstream in(dir + name, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    // Five header bytes and at least one data byte are needed, or the modulo below would divide by
    // zero. A file that cannot be opened reads as empty and is skipped too; the count at the end
    // limits how many may be.
    if (raw.size() < 6) {
      continue;
    }
    const auto* d = reinterpret_cast<const std::uint8_t*>(raw.data());
    Grey image;
    image.name = name;
    // Two bytes, low one first, reduced to 1 through 512: the bytes 0 and 2 make 512, which leaves
    // 0 and gives a width of 1.
    image.width = 1 + ((d[0] | (d[1] << 8)) % 512);
    image.height = 1 + ((d[2] | (d[3] << 8)) % 512);
    const int stride = image.width + d[4];
    const std::size_t sourceSize = raw.size() - 5;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        // The slack shifts which source byte each row starts from, but the stored rows are packed.
        // With a width of 10 and a slack of 3, pixel (0, 1) takes data byte 13, modulo the data
        // size.
        const std::size_t i = static_cast<std::size_t>(y) * stride + x;
        image.pixels[static_cast<std::size_t>(y) * image.width + x] = d[5 + i % sourceSize];
      }
    }
    ExpectSameOnImage(image);
    ++images;
  }
  EXPECT_GE(images, 12);
}

// ---- Random segment sets --------------------------------------------------------------------

// Segments crowded so that every test has work: chains of near-collinear pieces with small gaps
// (merges and bridges), copies of one edge a unit or two apart (duplicates), Ls of every size
// and turn (pairs), a few very short, zero-length or far-off segments (the ones met everywhere).
std::vector<Segment> RandomSegments(testkit::Rng* rng, int count, int extent) {
  std::vector<Segment> out;
  while (static_cast<int>(out.size()) < count) {
    const int x = static_cast<int>(rng->Below(extent));
    const int y = static_cast<int>(rng->Below(extent));
    const int dx = static_cast<int>(rng->Below(81)) - 40;
    const int dy = static_cast<int>(rng->Below(81)) - 40;
    // Draws 5 to 7 take the default, so plain segments make up nearly half of the draws once the
    // fall-through from case 4 is added.
    switch (rng->Below(8)) {
      case 0: {  // a chain of pieces
        const int pieces = 2 + static_cast<int>(rng->Below(4));
        int px = x;
        int py = y;
        for (int p = 0; p < pieces; ++p) {
          // From -1 to 5, so neighbouring pieces may overlap by a unit, touch or leave a gap.
          const int gx = static_cast<int>(rng->Below(7)) - 1;
          const int jitter = static_cast<int>(rng->Below(3)) - 1;
          out.push_back(Segment{px, py, px + dx, py + dy + jitter});
          // The gap follows the direction of travel: with dx = -20 and gx = 3 the next piece
          // starts 23 to the left. In y it starts where this piece ended, jitter included.
          px += dx + (dx >= 0 ? gx : -gx);
          py += dy + jitter;
        }
        break;
      }
      case 1: {  // two copies of one edge
        const int ox = static_cast<int>(rng->Below(5)) - 2;
        const int oy = static_cast<int>(rng->Below(5)) - 2;
        out.push_back(Segment{x, y, x + 3 * dx, y + 3 * dy});
        // The second copy runs from about half a step to two steps along a first one of three, so
        // it is roughly half as long, and its ends are shifted differently, which tilts it
        // slightly.
        out.push_back(Segment{x + ox + dx / 2, y + oy + dy / 2, x + 2 * dx + oy, y + 2 * dy - ox});
        break;
      }
      case 2: {  // an L
        const int s = 1 + static_cast<int>(rng->Below(4));
        out.push_back(Segment{x, y, x + s * dx, y + s * dy});
        // The second arm is the step turned by a right angle and starts one step away from the
        // corner. With x = y = 0, dx = 10, dy = 0 and s = 2 the arms are (0,0)-(20,0) and
        // (20,10)-(20,30), meeting at (20,0) when extended.
        out.push_back(
            Segment{x + s * dx - dy, y + s * dy + dx, x + s * dx - 3 * dy, y + s * dy + 3 * dx});
        break;
      }
      case 3:  // very short or of no length
        // Integer division truncates towards zero, so the offsets lie between -2 and 2, and a step
        // below 20 both ways gives a segment of no length.
        out.push_back(Segment{x, y, x + dx / 20, y + dy / 20});
        break;
      case 4:  // far off
        if (rng->Chance(0.3)) {
          // Between 2^26 and 2^29: the coordinates still fit an int, but their squares need 64
          // bits.
          const int far = 1 << (26 + static_cast<int>(rng->Below(4)));
          out.push_back(Segment{x - far, y, x + dx, y + dy + far / 3});
          break;
        }
        [[fallthrough]];
      default:
        out.push_back(Segment{x, y, x + 4 * dx, y + 4 * dy});
        break;
    }
  }
  // A chain, a pair of copies or an L can overshoot the count, so the surplus is cut off.
  out.resize(static_cast<std::size_t>(count));
  return out;
}

TEST(LookupIdentityTest, RandomSegmentSetsGiveTheSameListsAndPairs) {
  // The seed is fixed, so a failing round can be reproduced from its label, provided the order of
  // the draws below is kept.
  testkit::Rng rng(0x10c1d3);
  for (int round = 0; round < 300; ++round) {
    // The first 250 rounds use 2 to 61 segments, the last fifty up to 401; every third round packs
    // them into a smaller area, where more of them meet.
    const int count = 2 + static_cast<int>(rng.Below(round < 250 ? 60 : 400));
    const int extent = 20 + static_cast<int>(rng.Below(round % 3 == 0 ? 100 : 1000));
    const std::string label = "round " + std::to_string(round);
    const std::vector<Segment> a = RandomSegments(&rng, count, extent);
    const std::vector<Segment> b = RandomSegments(&rng, count, extent);
    // Tolerances from -1 to 10 and gaps from -2 to 42: zero and negative values are included, and
    // both sides must agree on those as well.
    const int tolerance = static_cast<int>(rng.Below(12)) - 1;
    const int gap = static_cast<int>(rng.Below(45)) - 2;
    ExpectSameRefinement(a, tolerance, gap, label);
    ExpectSameSuppression(a, b, label);
    ExpectSamePairs(a, b, label);
    ExpectSamePairs(a, a, label + " with itself");
  }
}

// ---- The pairing cap ------------------------------------------------------------------------

// Past its capacity the keeper holds the highest scores, the earliest offered on equal scores,
// and gives them back in the order offered.
TEST(BestCandidatesTest, KeepsTheHighestScoresEarliestFirstInOfferOrder) {
  testkit::Rng rng(7);
  for (const int capacity : {1, 2, 5, 64}) {
    std::vector<SymbolCandidate> offered;
    for (int k = 0; k < 400; ++k) {
      SymbolCandidate c{};
      // Just 30 different scores among 400 candidates, so ties are frequent and the rule for equal
      // scores is really exercised.
      c.score = static_cast<int>(rng.Below(30));
      // The corner carries the position in the offer, which the last sort uses to restore that
      // order.
      c.corner = Point{k, 0};
      offered.push_back(c);
    }
    BestCandidates best{};
    ASSERT_TRUE(BestCandidatesInit(&best, capacity));
    for (const SymbolCandidate& c : offered) {
      BestCandidatesOffer(&best, c);
    }
    test::CandidateList kept;
    BestCandidatesAppend(&best, kept.get());
    BestCandidatesRelease(&best);

    std::vector<SymbolCandidate> ranked = offered;
    // Stability keeps equal scores in the order offered, so cutting the list afterwards keeps the
    // earliest of them.
    std::stable_sort(
        ranked.begin(), ranked.end(),
        [](const SymbolCandidate& p, const SymbolCandidate& q) { return p.score > q.score; });
    ranked.resize(static_cast<std::size_t>(capacity));
    std::sort(ranked.begin(), ranked.end(), [](const SymbolCandidate& p, const SymbolCandidate& q) {
      return p.corner.x < q.corner.x;
    });
    EXPECT_EQ(FirstDifference(kept.items(), ranked), -1) << "capacity " << capacity;
  }
}

// A page of nested Ls pairs every vertical edge with every horizontal one: the locator keeps the
// share that the cap allows, the best by score, and the stages are handed no more than theirs.
TEST(BestCandidatesTest, NestedLsAreCappedToTheBestByScore) {
  const int side = 512;
  test::Image image(side, side, 230);
  // Each L is a bar 6 wide down the left and one 6 high along the bottom, 12 further in than the
  // one before. The bound stops at k = 42, inset 504, where the bar ends at 510, still within the
  // page.
  for (int k = 0; (2 * k + 1) * 6 < side; ++k) {
    const int inset = 12 * k;
    image.Fill(inset, 0, inset + 6, side - inset, 20);
    image.Fill(inset, side - inset - 6, side, side - inset, 20);
  }
  Grey grey{"nested", side, side, image.pixels};
  const std::vector<std::vector<Segment>> final = FinalSegments(grey);
  std::vector<SymbolCandidate> all;
  for (const auto& pair : ARM_LIST_PAIRS) {
    const std::vector<SymbolCandidate> some = ReferencePairs(final[pair[0]], final[pair[1]]);
    all.insert(all.end(), some.begin(), some.end());
  }
  const int cap = PAIRING_FACTOR * MaxCandidates(side, side);
  // Without more pairs than the cap allows, the test would show nothing about the cut.
  ASSERT_GT(static_cast<int>(all.size()), cap);
  std::vector<int> order(all.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    order[k] = static_cast<int>(k);
  }
  // Positions are sorted instead of candidates, which carry no index of their own. The stable sort
  // puts the earlier pair first on equal scores; after the cut, sorting the positions brings back
  // the order offered.
  std::stable_sort(order.begin(), order.end(),
                   [&](int p, int q) { return all[p].score > all[q].score; });
  order.resize(static_cast<std::size_t>(cap));
  std::sort(order.begin(), order.end());
  test::CandidateList expected;
  for (const int k : order) {
    RecordArrayAppend(expected.get(), &all[k]);
  }
  std::vector<uint8> edgeMap(image.pixels.size());
  test::CandidateList mine;
  ASSERT_EQ(LocateCandidates(image.pixels.data(), side, side, side, mine.get(), edgeMap.data()),
            OK);
  int passed = 0;
  RankCandidatesCountingPasses(expected.get(), edgeMap.data(), side, side, side, &passed);
  DropFailedBeyondTheFirstFew(expected.get(), passed);
  EXPECT_EQ(FirstDifference(mine.items(), expected.items()), -1);
}

// Solid squares offer four Ls each with nothing inside: all fail the arm test, and only the first
// few of them are kept, in the order the ranking left them.
TEST(BestCandidatesTest, OnlyTheFirstFewFailedCandidatesAreKept) {
  const int side = 400;
  test::Image image(side, side, 230);
  // Squares start at 20, 100, 180, 260 and 340 each way, 25 in all, with 40 pixels of background
  // between neighbours.
  for (int y = 20; y + 40 < side; y += 80) {
    for (int x = 20; x + 40 < side; x += 80) {
      image.Fill(x, y, x + 40, y + 40, 20);
    }
  }
  Grey grey{"squares", side, side, image.pixels};
  const std::vector<std::vector<Segment>> final = FinalSegments(grey);
  test::CandidateList all;
  for (const auto& pair : ARM_LIST_PAIRS) {
    for (const SymbolCandidate& c : ReferencePairs(final[pair[0]], final[pair[1]])) {
      RecordArrayAppend(all.get(), &c);
    }
  }
  // Makes sure that there are far more candidates than may be kept, so the trimming has work to
  // do.
  ASSERT_GT(all.get()->count, 4 * FAILED_CANDIDATES_KEPT);
  std::vector<uint8> edgeMap(image.pixels.size());
  test::CandidateList mine;
  ASSERT_EQ(LocateCandidates(image.pixels.data(), side, side, side, mine.get(), edgeMap.data()),
            OK);
  // Starts at a value other than the expected 0, so the check shows that the ranking wrote the
  // count.
  int passed = -1;
  RankCandidatesCountingPasses(all.get(), edgeMap.data(), side, side, side, &passed);
  EXPECT_EQ(passed, 0);
  std::vector<SymbolCandidate> expected = all.items();
  // With no passes, the expected list is simply the head of the ranked one, taken after the
  // ranking has reordered it.
  expected.resize(FAILED_CANDIDATES_KEPT);
  EXPECT_EQ(FirstDifference(mine.items(), expected), -1);
}

}  // namespace
}  // namespace dm
