/*
 * Keeps small HTML pages that forward a browser to an address, and deletes each with its folder on
 * request, when its lifetime is over or when everything stops. write records a page in a list and
 * starts one background thread on first use; run sleeps there until the earliest expiry. The mutex
 * guards the list, and each change to it signals the condition variable that run and
 * waitUntilEmpty share. Stopping is final: later writes are refused.
 */
#include "platform/launch_file.h"

#include <algorithm>
#include <system_error>

#include "core/utf8.h"
#include "platform/file_system.h"

namespace tamrik::platform {
namespace {

// Makes text fit for a double-quoted attribute: `a?x=1&y="2"` becomes `a?x=1&amp;y=&quot;2&quot;`.
std::string attributeText(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string launchPage(const std::string& address) {
    // Escaped once for both places it goes: the refresh after 0 seconds and the link for browsers
    // that do not follow it.
    std::string target = attributeText(address);
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\"><title>Tamrik</title></head>\n"
           "<body><p><a href=\"" + target + "\">打开 · Open</a></p></body></html>\n";
}

void removeLaunchFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    // The file goes first, as this remove deletes a folder only when it is empty; one that holds
    // anything else stays.
    std::filesystem::remove(file.parent_path(), ignored);
}

LaunchFiles::LaunchFiles(std::chrono::steady_clock::duration lifetime) : lifetime_(lifetime) {}

LaunchFiles::~LaunchFiles() { stop(); }

LaunchFiles& LaunchFiles::instance() {
    static LaunchFiles files;
    return files;
}

Expected<LaunchFiles::Written> LaunchFiles::write(const std::string& address) {
    auto file = writeLaunchFile(address);
    if (!file) return passOn(file);
    MutexLock lock(mutex_);
    // The file was written without the lock, so a stop may have come in between; nobody would
    // clean the file up then, hence it is removed here.
    if (stopping_) {
        removeLaunchFile(*file);
        return failOperation("launch files", "stopped", ErrorKind::Refused);
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& error) {
            removeLaunchFile(*file);
            return failOperation("launch files", error.what());
        }
    }
    Written written{++lastId_, *file};
    // The lifetime counts from this moment on the steady clock, which changes to the system time
    // do not move.
    kept_.push_back({written.id, written.file, std::chrono::steady_clock::now() + lifetime_});
    changed_.notify_all();
    return written;
}

void LaunchFiles::remove(std::uint64_t id) {
    MutexLock lock(mutex_);
    auto found = std::find_if(kept_.begin(), kept_.end(), [id](const Kept& kept) { return kept.id == id; });
    // An id that has expired or was removed before is no longer listed, and the call does nothing.
    if (found == kept_.end()) return;
    removeLaunchFile(found->file);
    kept_.erase(found);
    changed_.notify_all();
}

// Waits for the earliest time-out; every change to the list wakes it to look again.
void LaunchFiles::run() {
    MutexLock lock(mutex_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        std::size_t before = kept_.size();
        // The predicate deletes the file as it drops the entry, so both happen under the same
        // lock.
        std::erase_if(kept_, [now](const Kept& kept) {
            if (kept.expires > now) return false;
            removeLaunchFile(kept.file);
            return true;
        });
        // Wakes waitUntilEmpty, which may be waiting for just this removal.
        if (kept_.size() != before) changed_.notify_all();
        if (kept_.empty()) {
            changed_.wait(lock);
        } else {
            // A copy: the wait reads its deadline with the lock released, while a write may move the list.
            const auto deadline = std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
                                      return a.expires < b.expires;
                                  })->expires;
            changed_.wait_until(lock, deadline);
        }
    }
}

bool LaunchFiles::waitUntilEmpty(std::chrono::steady_clock::time_point until) {
    MutexLock lock(mutex_);
    while (!kept_.empty()) {
        // The list may have emptied just as the time ran out, so it decides the result, not the
        // time-out.
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) return kept_.empty();
    }
    return true;
}

Expected<std::filesystem::path> fillLaunchFolder(const std::filesystem::path& folder, const std::string& address) {
    std::filesystem::path file = folder / "open.html";
    auto created = createFileExclusively(file, launchPage(address));
    if (!created || *created != Created::New) {
        removeLaunchFile(file);
        if (!created) return std::unexpected(std::move(created.error().error));
        return failOperation("open " + pathToUtf8(file), "exists");
    }
    return file;
}

void LaunchFiles::stop() {
    std::thread waiter;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        for (const Kept& kept : kept_) removeLaunchFile(kept.file);
        kept_.clear();
        // Taken out under the lock so that a second stop finds no thread to join. The join itself
        // waits until the lock is released, because run needs the mutex to wake up and see
        // stopping_.
        waiter = std::move(thread_);
        changed_.notify_all();
    }
    if (waiter.joinable()) waiter.join();
}

}  // namespace tamrik::platform
