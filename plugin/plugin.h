// The plug-in's entries behind the descriptor, and the process-wide symbolSeen flag.
#pragma once

#include "datamatrix2d/datamatrix2d.h"

namespace dm {

// The static descriptor that DataMatrix2D_Decoder hands out.
const PluginDescriptor* PluginDescriptorRecord();

}  // namespace dm
