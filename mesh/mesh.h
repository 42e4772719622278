// The mesh sampler, the second decoding stage: tiled binarisation of the host's image in place,
// then a mesh of data-region borders fitted over each candidate and sampled region by region.
#pragma once

#include <cstdint>

#include "foundation/common.h"
#include "foundation/geometry.h"
#include "locator/locator.h"

namespace dm {

// armA (ints 0-3) and armB (ints 4-7) both run from the corner's side outwards; corner at 8-9;
// int 10 is a spare that nothing reads.
struct MeshCandidate {
  std::int32_t v[11];
};

// The second stage's record, filled by the decode driver. pixels is the host's own buffer.
struct MeshStage {
  uint8* pixels;
  int width;
  int height;
  int stride;
  char* text;  // DmAlloc block from the symbol decoder, null at first
  std::uint32_t textLength;
  MeshCandidate* candidates;  // owned, null at first
  std::int32_t candidateCount;
  // Where the decoded symbol lies: modules per side and the outer corners of the fitted mesh,
  // clockwise on screen from the finder's corner.
  std::int32_t side = 0;
  Point corners[4] = {};
  uint8* modules = nullptr;  // the decoded side x side module matrix, a DmAlloc block
  // Where given (the caller's, outlineCapacity records of four points), the outer corners of
  // each candidate whose mesh fitted but none of whose sizes decoded, in the order tried and
  // clockwise on screen from the finder's corner: outlineCount of them. Only recorded; what
  // the stage reads does not depend on it.
  Point* outlines = nullptr;
  std::int32_t outlineCapacity = 0;
  std::int32_t outlineCount = 0;
};

// Binarises the view in place with tiles of a sixteenth of the image; ERR_BAD_ARG for an image
// narrower or lower than 16 pixels, which is then left untouched.
int BinarizeStageImage(GrayView view);

// 0 when a candidate decoded (text and textLength then hold the result), else ERR_NOT_FOUND.
int DecodeByMesh(MeshStage* stage);

// The stage's entry: the located candidates become the stage's own records (armA is firstArm
// reversed, so that both arms run from the corner's side outwards), then the image is
// binarised in place and every candidate tried.
int BuildMeshCandidates(MeshStage* stage, const SymbolCandidate* candidates, int count);
int RunMeshStage(MeshStage* stage);
// Frees the stage's text, modules and candidates; harmless on a released or empty stage.
void ReleaseMeshStage(MeshStage* stage);

}  // namespace dm
