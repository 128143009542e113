#pragma once

namespace tamrik::platform {

// Logical processors this process may run on (its affinity), at least 1.
int availableProcessors();

}  // namespace tamrik::platform
