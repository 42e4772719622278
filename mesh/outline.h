// Outline and region fitting: how many data regions the candidate has per side, found from its
// corner by fitting the first region and either accepting a one-region symbol or walking region
// after region along one arm, and then the borders of every region that the outline left open.
#pragma once

#include "mesh/context.h"
#include "mesh/sidetrace.h"

namespace dm {

// FitSingleRegion asks FitOutline to test its (renewed) traces again.
constexpr int FIT_RETRY = -100;

// Directions of a walk over the regions.
constexpr int ALONG_ARM_A = 0;  // region row to region row
constexpr int ALONG_ARM_B = 1;  // region column to region column

// Passes of FitSingleRegion that FitOutline allows before it gives up. Each FIT_RETRY comes
// from traces pushed one border farther out on one of the two sides, and each side of a symbol
// has at most MESH_MAX_REGIONS region borders.
constexpr int FIT_OUTLINE_MAX_PASSES = 2 * MESH_MAX_REGIONS;

// On true the context has a mesh, regionsPerSide and modulesPerRegion, with the borders found
// recorded in the mesh.
bool FitOutline(MeshContext* context);
// Fits region (r, c) from the crossing of its nearest known borders unless it is done already;
// a region that cannot be fitted is left unset.
void FitRegion(MeshContext* context, int r, int c);
bool WalkArm(MeshContext* context, SideTrace rowTrace, SideTrace columnTrace, int direction);
// 0, FIT_RETRY or ERR_NOT_FOUND. Works on copies of the traces; only a retrace renews the
// caller's.
int FitSingleRegion(MeshContext* context, SideTrace* rowTrace, SideTrace* columnTrace);
bool RetraceFromOuter(MeshContext* context, SideTrace* rowTrace, SideTrace* columnTrace);

}  // namespace dm
