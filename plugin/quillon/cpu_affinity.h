#pragma once

namespace quillon {

// How many CPUs the calling thread may run on (its affinity mask, which the
// threads it starts inherit); at least 1. A pool larger than this only makes
// its threads take turns on the same cores.
unsigned AllowedCpus();

}  // namespace quillon
