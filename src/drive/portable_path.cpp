/*
 * Turns lists of path elements into paths below the root and opens folders there for writing.
 * writablePath walks the elements one by one and looks at what exists without following links.
 * writableFolder runs that check first, then opens the same elements by handle and answers a
 * refusal there with the same messages. runtimeResourcePath uses writablePath for up to two
 * places.
 */
#include "drive/portable_path.h"

#include "core/utf8.h"
#include "platform/file_system.h"

namespace tamrik {
namespace {

constexpr Message kThroughLink{ErrorKind::Refused, "error.drive.through_link", "便携数据路径不能通过链接写入其他目录"};
constexpr Message kFolderIsFile{ErrorKind::Conflict, "error.drive.folder_is_file", "便携数据目录被文件占用"};

}  // namespace

Expected<std::filesystem::path> writablePath(const std::filesystem::path& root, const PathElements& elements) {
    std::filesystem::path current = root;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::string& element = elements[i];
        // A separator inside an element would slip in further elements unchecked: {"data", "a/b"}
        // is refused, not split.
        if (element.empty() || element == "." || element == ".." ||
            element.find_first_of("/\\:") != std::string::npos)
            return fail(kBadPortablePath);
        current /= utf8ToPath(element);
        auto kind = platform::lookupNoFollow(current);
        if (!kind) return passOn(kind);
        // Nothing exists from here on, but the loop goes on so that the form of the later elements
        // is still checked.
        if (*kind == platform::EntryKind::Missing) continue;
        if (*kind == platform::EntryKind::Link) return fail(kThroughLink);
        // Only the last element may be a plain file: in {"data", "x.json"} "data" must be a
        // directory, while "x.json" need not be.
        if (i + 1 < elements.size() && *kind != platform::EntryKind::Directory) return fail(kFolderIsFile);
    }
    return current;
}

Expected<platform::BeneathDirectory> writableFolder(const std::filesystem::path& root, const PathElements& elements,
                                                    const platform::FileFault* fault) {
    // Checked before the root is made, so that a bad request creates nothing.
    if (auto checked = writablePath(root, elements); !checked) return passOn(checked);
    // The root is trusted as given (resolved at start); only what lies below it is walked by handle.
    if (auto made = platform::makeDirectories(root); !made) return passOn(made);
    auto folder = platform::BeneathDirectory::open(root, elements, fault);
    if (folder) return std::move(*folder);
    using Refusal = platform::BeneathDirectory::Refusal;
    if (folder.error().refusal == Refusal::Link) return fail(kThroughLink);
    if (folder.error().refusal == Refusal::NotDirectory) return fail(kFolderIsFile);
    return std::unexpected(folder.error().error);
}

PathElements splitPortablePath(const std::string& relative) {
    PathElements elements;
    std::size_t start = 0;
    // Empty pieces are kept, so "a//b" gives "a", "" and "b", which writablePath then refuses.
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1)
        elements.push_back(relative.substr(start, slash - start));
    elements.push_back(relative.substr(start));
    return elements;
}

Expected<std::filesystem::path> runtimeResourcePath(const std::filesystem::path& root, const std::string& relative) {
    PathElements elements = splitPortablePath(relative);
    auto path = writablePath(root, elements);
    if (!path) return path;
    if (relative != "runtime" && !relative.starts_with("runtime/")) return path;
    auto kind = platform::lookupNoFollow(*path);
    // Only a file known to be missing leads on to app/; after a failed lookup the first path
    // stands. The second path is returned whether or not a file is there.
    if (!kind || *kind != platform::EntryKind::Missing) return path;
    elements.insert(elements.begin(), "app");
    return writablePath(root, elements);
}

}  // namespace tamrik
