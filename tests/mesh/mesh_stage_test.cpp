/*
 * Checks that symbol candidates are flattened into ten integers each, in order, and that a mesh
 * stage can be released after success, a second time, or after a failed allocation.
 */
#include <gtest/gtest.h>

#include "foundation/alloc.h"
#include "mesh/mesh.h"

namespace dm {
namespace {

TEST(BuildMeshCandidatesTest, ArmsRunFromTheCornerOutwards) {
  SymbolCandidate list[3];
  for (int k = 0; k < 3; ++k) {
    // Offsets of 100 make every coordinate unique, so a mixed-up field or candidate shows.
    const int o = 100 * k;
    list[k] = SymbolCandidate{
        {o + 1, o + 2, o + 3, o + 4}, {o + 5, o + 6, o + 7, o + 8}, {o + 9, o + 10}, 0, 0.0};
  }
  MeshStage stage{nullptr, 0, 0, 0, nullptr, 0, nullptr, 0};
  ASSERT_EQ(BuildMeshCandidates(&stage, list, 3), OK);
  ASSERT_EQ(stage.candidateCount, 3);
  for (int k = 0; k < 3; ++k) {
    const int o = 100 * k;
    const std::int32_t* m = stage.candidates[k].v;
    // The first segment is reversed, so 1, 2, 3, 4 becomes 3, 4, 1, 2; the second segment and the
    // point keep their order.
    const std::int32_t expected[10] = {o + 3, o + 4, o + 1, o + 2, o + 5,
                                       o + 6, o + 7, o + 8, o + 9, o + 10};
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(m[i], expected[i]) << "candidate " << k << " int " << i;
    }
  }
  ReleaseMeshStage(&stage);
  EXPECT_EQ(stage.candidates, nullptr);
  ReleaseMeshStage(&stage);  // harmless again
}

TEST(BuildMeshCandidatesTest, AllocationFailure) {
  SymbolCandidate one{};
  MeshStage stage{nullptr, 0, 0, 0, nullptr, 0, nullptr, 0};
  DmAllocFailAt(1);
  EXPECT_EQ(BuildMeshCandidates(&stage, &one, 1), ERR_NO_MEMORY);
  DmAllocFailAt(0);
  ReleaseMeshStage(&stage);
}

}  // namespace
}  // namespace dm
