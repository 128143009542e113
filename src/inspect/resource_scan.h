#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// One file found in a resource folder of the drive.
struct Resource {
    std::string kind;  // the folder: models, packages, images, drivers or runtime
    std::string path;  // relative to the root, "/"-separated
    std::int64_t sizeBytes = 0;
    std::string name;
};

struct ResourceScan {
    std::vector<Resource> files;    // sorted by path
    std::vector<Wording> warnings;  // in the order met
    bool truncated = false;         // a limit stopped the scan early
};

Json toJson(const Resource& resource);
Json toJson(const ResourceScan& scan);

// Lists the files of the drive's resource folders from directory entries and metadata alone,
// never opening a file. Bounded: 2500 entries visited per folder, 500 files in all, directories
// entered down to five levels. Never fails: what cannot be read becomes a warning.
ResourceScan scanResources(const std::filesystem::path& root);

}  // namespace tamrik
