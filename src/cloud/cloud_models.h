#pragma once

#include <filesystem>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "drive/drive.h"

namespace tamrik {

// The reply-length limit sent with a request for `model`.
int cloudResponseLimit(const std::string& model);

// cloud.models: the service's model list for the drive's wallet (or for no key at all),
// narrowed to the token-billed models when the pricing list names any of them, with the
// model to preselect.
Expected<Json> cloudModels(const Context& context, Drive& drive);

}  // namespace tamrik
