#pragma once

#include <cerrno>

#include "platform/file_faults.h"

namespace tamrik::testing {

// The system codes of three faults, as each build's file system reports them, for the file faults
// (platform/file_faults.h) that a test's drive is made with.
#ifdef _WIN32
inline constexpr int kDriveFullCode = 112;  // ERROR_DISK_FULL
inline constexpr int kIOErrorCode = 1117;   // ERROR_IO_DEVICE
inline constexpr int kNoLinksCode = 1;      // ERROR_INVALID_FUNCTION, as FAT answers a hard link
#else
inline constexpr int kDriveFullCode = ENOSPC;
inline constexpr int kIOErrorCode = EIO;
inline constexpr int kNoLinksCode = EPERM;  // as vfat answers a hard link
#endif

}  // namespace tamrik::testing
