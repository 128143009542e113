#pragma once

#include <filesystem>

namespace tamrik {

// Ends the model servers that an earlier Tamrik started from this drive and left running when it was
// killed, so that they cannot hold the drive: processes of the drive's engine whose parent is no
// Tamrik program. A model server of a Tamrik that still runs is left alone. Returns how many ended.
int stopLeftoverModels(const std::filesystem::path& root);

}  // namespace tamrik
