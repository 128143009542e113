#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/mutex.h"
#include "drive/drive.h"
#include "localai/model_processes.h"

namespace tamrik {

// The backend kind of the model server started from the drive.
inline constexpr const char* kBundledKind = "bundled";

// Where the drive's model server answers while it runs, and the bearer key it wants.
struct BundledAddress {
    std::string url;  // "http://127.0.0.1:<port>"
    std::string key;
    bool operator==(const BundledAddress&) const = default;
};

// The model server this process started from one drive, at most one, kept with the drive: every
// other part reaches the server through its address. When the drive is closed the server is ended,
// so none outlives the process that started it.
class BundledServer {
public:
    BundledServer() = default;
    ~BundledServer() { stop(); }
    BundledServer(const BundledServer&) = delete;
    BundledServer& operator=(const BundledServer&) = delete;

    std::optional<BundledAddress> address() const EXCLUDES(addressLock_);
    void publish(BundledAddress address) EXCLUDES(addressLock_);
    // Withdraws the address only while it is still `expected`, so that the end of an old server
    // never withdraws a newer one's. True when it withdrew it.
    bool withdraw(const BundledAddress& expected) EXCLUDES(addressLock_);

    // Ends the server, if one runs, and gives it up to 3 seconds; it is forgotten either way.
    void stop() EXCLUDES(lock);

    // Serialises every start and stop of this drive's server.
    Mutex lock;
    std::unique_ptr<ModelProcess> process GUARDED_BY(lock);

private:
    mutable Mutex addressLock_;
    std::optional<BundledAddress> address_ GUARDED_BY(addressLock_);
};

inline BundledServer& bundledServer(Drive& drive) { return drive.state<BundledServer>(); }

}  // namespace tamrik
