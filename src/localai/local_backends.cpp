#include "localai/local_backends.h"

namespace tamrik {
namespace {

// Built before main runs, like the other process-wide tables, and never changed.
const std::map<std::string, std::string> kLocalBackends = {
    {"llamacpp", "http://127.0.0.1:18080"},
    {"ollama", "http://127.0.0.1:11434"},
};

}  // namespace

const std::map<std::string, std::string>& localBackends() { return kLocalBackends; }

}  // namespace tamrik
