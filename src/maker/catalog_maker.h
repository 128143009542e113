#pragma once

#include <filesystem>
#include <ostream>

#include "core/error.h"

namespace tamrik {

// Writes the catalogs that match a prepared drive into `output`: every catalog of `base` (or of
// this build when `base` is empty), with the per-file digests and sizes of the portable tools
// and the digests of the model, its engine and the agent program computed from the drive.
// What the drive lacks keeps its empty digest and is reported on `log`.
Expected<void> makeCatalogs(const std::filesystem::path& drive, const std::filesystem::path& base,
                            const std::filesystem::path& output, std::ostream& log);

}  // namespace tamrik
