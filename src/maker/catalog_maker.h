#pragma once

#include <filesystem>
#include <ostream>

#include "core/error.h"

namespace tamrik {

struct MakerOptions {
    bool acceptExtra = false;  // hash files of a tool folder that the base catalog does not expect
};

// Writes the catalogs that match a prepared drive into `output`: every catalog of `base` (or of
// this build when `base` is empty), with the per-file digests and sizes of the portable tools
// and the digests of the model, its engine and the agent program computed from the drive.
// What the drive lacks keeps its empty digest and is reported on `log`. A tool's `init_files`
// are never listed; a tool folder with files its base entry does not expect is refused, with
// their names, unless `acceptExtra` is set. Nothing is written when it fails.
Expected<void> makeCatalogs(const std::filesystem::path& drive, const std::filesystem::path& base,
                            const std::filesystem::path& output, std::ostream& log, const MakerOptions& options = {});

}  // namespace tamrik
