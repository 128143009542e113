#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "drive/drive.h"
#include "platform/beneath_directory.h"

namespace tamrik {

// data/backups holds the previous versions of replaced files, each named by a unique id, "-" and
// the file's own name, so that names sort by the time of the replacement.

// How many backups of each file name are kept: enough to step back a few saves, bounded so that
// a file saved often (a conversation) does not fill the drive with copies of itself.
inline constexpr std::size_t kKeptBackups = 10;

// The secrets (keys, tokens) that one version of a file holds. Files without secrets pass none.
using SecretsOf = std::function<std::vector<std::string>(std::string_view bytes)>;

// Keeps the file `fileName` of `folder`, which is about to be replaced, as a new backup; the
// backup's name. Where the drive's file system allows, the backup is a second name of the same
// file, so that nothing is copied: files are only ever replaced whole, never changed in place.
// Elsewhere it is a copy of `previous`, the file's bytes; without them (a file too large to read)
// nullopt says that no backup could be kept.
Expected<std::optional<std::string>> storeBackup(const Drive& drive, const platform::BeneathDirectory& folder,
                                                 const std::string& fileName,
                                                 std::optional<std::string_view> previous);

// After `fileName` was replaced by `current`: keeps `latest` (the backup this replacement stored,
// if any) and the newest others up to kKeptBackups in all. Beyond those, a backup stays while it
// holds a secret that no later version holds: a replaced key is the user's money or access, and
// data/backups is where it is found again. A backup is read up to `maxBytes`; a larger one is no
// version the record's reader accepts, so it holds no secret and goes like any old version. Names
// of one second do not sort by time, hence `latest`. Best effort, like every clean-up: a backup
// that cannot be removed does not undo the replacement.
void pruneBackups(const std::filesystem::path& root, const std::string& fileName, const std::string& latest,
                  std::string_view current, const SecretsOf& secretsOf, std::size_t maxBytes);

// The names of the backups of `fileName` in data/backups, newest first; none where the folder
// cannot be read.
std::vector<std::string> backupNames(const std::filesystem::path& root, const std::string& fileName);

// "2026-12-18 13:05:09": when the backup's version was replaced, read from its name.
std::string backupTime(std::string_view backupName);

}  // namespace tamrik
