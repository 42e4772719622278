/*
 * Exercises the steps that tidy a list of edge segments: fusing close pieces of one line, bridging
 * wider gaps with an additional segment, and dropping one of two copies of an edge held in
 * separate lists. Hand-made segments go into a SegmentList, the function under test changes that
 * list in place, and the contents are read back and compared, mostly without regard to order.
 * Several cases sit exactly on a limit, so swapping a strict comparison for an inclusive one in
 * the tested code makes a row fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "locator/locator_internal.h"
#include "locator_fixtures.h"

namespace dm {
namespace {

using test::SameSegment;
using test::SegmentList;

// Tests membership only, so the order in which a function leaves its segments doesn't matter. It
// can't notice surplus segments, which is why the tests also check the count.
bool Contains(const std::vector<Segment>& list, const Segment& s) {
  return std::any_of(list.begin(), list.end(), [&](const Segment& t) { return SameSegment(t, s); });
}

TEST(MergeChainedSegmentsTest, PiecesFuseIntoTheSegmentThatStartsTheChain) {
  struct Case {
    std::string name;
    std::vector<Segment> pieces;
    std::vector<Segment> expected;
  };
  // The gap limit passed below is 5 and is compared squared: from x = 10 to x = 13 the gap is 3,
  // and 9 is below 25, so the pieces fuse. A fused segment keeps only the outer ends, so in the
  // chain of four the inner points at y = 1 leave no trace in (0, 0)-(50, 0).
  const std::vector<Case> cases = {
      {"two pieces in order", {{0, 0, 10, 0}, {13, 0, 30, 0}}, {{0, 0, 30, 0}}},
      {"two pieces, second first", {{13, 0, 30, 0}, {0, 0, 10, 0}}, {{0, 0, 30, 0}}},
      {"chain of four, scrambled",
       {{40, 0, 50, 0}, {0, 0, 10, 0}, {26, 1, 38, 1}, {12, 0, 24, 1}},
       {{0, 0, 50, 0}}},
      {"gap of 6: squared 36 not below 25",
       {{0, 0, 10, 0}, {16, 0, 30, 0}},
       {{0, 0, 10, 0}, {16, 0, 30, 0}}},
      {"opposite directions", {{0, 0, 10, 0}, {30, 0, 12, 0}}, {{0, 0, 10, 0}, {30, 0, 12, 0}}},
      // The joint lies 2 units off the chord from (0, 0) to (30, 0): not less than 2.
      {"joint 2 units off the chord",
       {{0, 0, 10, 2}, {13, 2, 30, 0}},
       {{0, 0, 10, 2}, {13, 2, 30, 0}}},
      {"joint 1 unit off the chord", {{0, 0, 10, 1}, {13, 1, 30, 0}}, {{0, 0, 30, 0}}},
  };
  for (const Case& c : cases) {
    // Merging rewrites the list in place, so every case starts from a fresh one.
    SegmentList list;
    for (const Segment& s : c.pieces) {
      RecordArrayAppend(list.get(), &s);
    }
    // The return value is the number of segments left in the list, not the number of merges made.
    EXPECT_EQ(MergeChainedSegments(list.get(), 5), static_cast<int>(c.expected.size())) << c.name;
    const std::vector<Segment> got = list.items();
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (const Segment& e : c.expected) {
      EXPECT_TRUE(Contains(got, e)) << c.name << ": " << testing::PrintToString(e);
    }
  }
}

TEST(SegmentsJoinableTest, BridgeRules) {
  struct Case {
    std::string name;
    Segment a, b;
    bool joinable;
  };
  // The length rule weighs both pieces against the bridge: in the first row they measure 10 + 14 =
  // 24 against a chord of 30, above the two thirds (20) that are needed. The row with the short
  // pieces has 4 against 20, where about 13.3 would be needed.
  const std::vector<Case> cases = {
      {"gap of 6 along one line", {0, 0, 10, 0}, {16, 0, 30, 0}, true},
      {"gap of exactly 20", {0, 0, 10, 0}, {30, 0, 50, 0}, false},
      {"opposite directions", {0, 0, 10, 0}, {26, 0, 12, 0}, false},
      {"second starts behind the first's end", {0, 0, 10, 0}, {8, 0, 30, 0}, false},
      {"joint exactly 2 units off the chord", {0, 0, 10, 2}, {13, 2, 30, 0}, true},
      {"joint 3 units off the chord", {0, 0, 10, 3}, {13, 3, 30, 0}, false},
      // Chord 20 long, pieces 2 + 2: far less than two thirds of the bridge.
      {"pieces too short for the bridge", {0, 0, 2, 0}, {18, 0, 20, 0}, false},
      {"diagonal pieces", {0, 0, 10, 10}, {16, 16, 30, 30}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentsJoinable(c.a, c.b, 20), c.joinable) << c.name;
  }
  // This is the pair that the table above accepts as joinable: an offset of exactly 2 passes for
  // bridging but not for chaining.
  EXPECT_FALSE(SegmentsChain(Segment{0, 0, 10, 2}, Segment{13, 2, 30, 0}, 5))
      << "chaining wants strictly less than 2 units";
}

TEST(JoinSegmentsTest, AppendsBridgesAndKeepsThePieces) {
  SegmentList list{{0, 0, 10, 0}, {16, 0, 30, 0}, {100, 100, 100, 120}};
  // The result counts the whole list afterwards: three pieces plus one bridge. The bridge goes
  // behind the pieces, hence index 3, and the vertical segment far away takes no part.
  EXPECT_EQ(JoinSegments(list.get(), 20), 4);
  const std::vector<Segment> got = list.items();
  EXPECT_TRUE(SameSegment(got[0], Segment{0, 0, 10, 0}));
  EXPECT_TRUE(SameSegment(got[1], Segment{16, 0, 30, 0}));
  EXPECT_TRUE(SameSegment(got[3], Segment{0, 0, 30, 0}));

  // Appended bridges are not joined again within the call: three pieces give the two bridges of
  // neighbours, not a third spanning all.
  SegmentList three{{0, 0, 10, 0}, {16, 0, 26, 0}, {32, 0, 42, 0}};
  // The first and third pieces are 32 - 10 = 22 apart, beyond the limit of 20. Only by joining the
  // new bridge ending at 26 to the piece starting at 32 could a segment from 0 to 42 arise, which
  // would make the count 6.
  EXPECT_EQ(JoinSegments(three.get(), 20), 5);
  EXPECT_TRUE(Contains(three.items(), Segment{0, 0, 26, 0}));
  EXPECT_TRUE(Contains(three.items(), Segment{16, 0, 42, 0}));
}

TEST(SuppressCrossDuplicatesTest, TheLongerCopySurvives) {
  struct Case {
    std::string name;
    std::vector<Segment> axis, diagonal;
    std::vector<Segment> axisAfter, diagonalAfter;
  };
  // Copies of one edge found in two maps lie along the same line, tilted by a unit or so.
  const Segment axis20{0, 0, 20, 0};
  const Segment diag12{4, 0, 16, 1};
  const Segment axis12{4, 0, 16, 0};
  const Segment diag20{0, 0, 20, 1};
  // Lies on the same line as axis20 but begins at x = 40, after axis20 has ended at 20, so the
  // distance from the line can't tell the two apart; only the bounds do.
  const Segment far{40, 0, 60, 0};
  const Segment off{4, 0, 16, 5};  // its end lies 5 units off axis20's line
  // In the last row, removing axis12 brings the segment at x = 100 into the first place. A loop
  // that stepped on after a removal would skip it and leave it beside its longer copy in the other
  // list.
  const std::vector<Case> cases = {
      {"axis copy longer", {axis20}, {diag12}, {axis20}, {}},
      {"diagonal copy longer", {axis12}, {diag20}, {}, {diag20}},
      {"equal lengths: the axis copy goes", {axis20}, {axis20}, {}, {axis20}},
      {"bounds apart: never compared", {axis20}, {far}, {axis20}, {far}},
      {"an end more than 2 units off the line", {axis20}, {off}, {axis20}, {off}},
      {"one long axis segment removes several copies",
       {Segment{0, 0, 60, 0}},
       {diag12, Segment{30, 1, 50, 0}, far},
       {Segment{0, 0, 60, 0}},
       {}},
      {"a removed axis segment's place is examined again",
       {axis12, Segment{100, 0, 120, 0}},
       {diag20, Segment{100, 0, 130, 1}},
       {},
       {diag20, Segment{100, 0, 130, 1}}},
  };
  for (const Case& c : cases) {
    SegmentList a, b;
    for (const Segment& s : c.axis) {
      RecordArrayAppend(a.get(), &s);
    }
    for (const Segment& s : c.diagonal) {
      RecordArrayAppend(b.get(), &s);
    }
    SuppressCrossDuplicates(a.get(), b.get());
    const std::vector<Segment> gotA = a.items();
    const std::vector<Segment> gotB = b.items();
    // Both sizes must match before the membership checks mean anything, since Contains alone would
    // accept a list from which nothing was removed.
    ASSERT_EQ(gotA.size(), c.axisAfter.size()) << c.name;
    ASSERT_EQ(gotB.size(), c.diagonalAfter.size()) << c.name;
    for (const Segment& s : c.axisAfter) {
      EXPECT_TRUE(Contains(gotA, s)) << c.name;
    }
    for (const Segment& s : c.diagonalAfter) {
      EXPECT_TRUE(Contains(gotB, s)) << c.name;
    }
  }
}

}  // namespace
}  // namespace dm
