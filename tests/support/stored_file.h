#pragma once

#include "drive/atomic_files.h"

namespace tamrik::testing {

// A kind of stored file for tests of the store itself, larger than any version they write.
inline constexpr std::size_t kPlainFileLimit = 65536;
inline constexpr Message kPlainFileOversize{ErrorKind::Damaged, "error.test.oversize", "测试文件过大"};
inline const StoredFile kPlainFile{kPlainFileLimit, kPlainFileOversize};

}  // namespace tamrik::testing
