/*
 * Moves the root, clock and file fault into the drive, which then owns them.
 */
#include "drive/drive.h"

namespace tamrik {

Drive::Drive(std::filesystem::path root, std::unique_ptr<Clock> clock, platform::FileFault fileFault)
    : root_(std::move(root)), clock_(std::move(clock)), fileFault_(std::move(fileFault)) {}

}  // namespace tamrik
