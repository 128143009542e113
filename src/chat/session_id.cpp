#include "chat/session_id.h"

namespace tamrik {
namespace {

// Built before main runs, like the other process-wide tables, and never changed.
const std::regex kSessionIDPattern("^[0-9a-f-]{8,64}$");

}  // namespace

const std::regex& sessionIDPattern() { return kSessionIDPattern; }

}  // namespace tamrik
