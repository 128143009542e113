#include "drive/drive.h"

namespace tamrik {

Drive::Drive(std::filesystem::path root, std::unique_ptr<Clock> clock) : root_(std::move(root)), clock_(std::move(clock)) {}

}  // namespace tamrik
