/*
 * Resolves a drive path, opens the file once and does the type check, the hashing and the optional
 * hand-over on that single handle.
 */
#include "localai/resource_verify.h"

#include "drive/portable_path.h"
#include "platform/file_digest.h"
#include "platform/readable_file.h"

#include <utility>

namespace tamrik {

Expected<std::filesystem::path> verifyResource(const std::filesystem::path& root, const std::string& relative,
                                               const std::string& expected, platform::HeldFiles* held) {
    auto path = runtimeResourcePath(root, relative);
    if (!path) return path;
    auto file = platform::ReadableFile::open(*path);
    if (!file) return fail(ErrorKind::NotFound, "error.local.resource_missing", "缺少本地资源：{file}", {{"file", relative}});
    // Type and digest both come from the open handle, so a file swapped in between is never passed.
    auto metadata = file->metadata();
    if (!metadata || !metadata->regular) return fail(ErrorKind::Damaged, "error.local.resource_not_file", "本地资源不是普通文件");
    auto digest = platform::sha256OfFile(*file);
    if (!digest) return passOn(digest);
    // This is a plain text comparison, so a digest written in capitals fails even when the bytes
    // are right.
    if (*digest != expected) return fail(ErrorKind::Damaged, "error.local.resource_digest", "本地资源校验不通过：{file}", {{"file", relative}});
    // The handle is moved only after every check has passed, so a failed call adds nothing to
    // held.
    if (held) held->hold(*path, std::move(*file));
    return path;
}

}  // namespace tamrik
