#include "tracing/tracing.h"

namespace dm {

int symbolSeen = 0;

}  // namespace dm
