/*
 * Finds an action by id, checks its confirmation where the entry asks for it, runs its handler and
 * wraps the outcome in a Result.
 */
#include "actions/dispatcher.h"

#include "actions/action_table.h"

namespace tamrik {
namespace {

Expected<Json> dispatch(const ActionCall& call) {
    const ActionEntry* entry = findAction(call.id);
    if (!entry) return fail(kUnsupportedAction, {{"action", call.id}});
    // Must come before the handler, since the tools.install handler does not look at `confirmed`.
    if (entry->confirmationRefusal && !inputConfirmed(call.input, "confirmed")) return fail(*entry->confirmationRefusal);
    return entry->handler(call);
}

}  // namespace

Result runAction(const Context& context, Drive& drive, const std::string& id,
                 const Json& input) {
    Expected<Json> outcome = [&]() -> Expected<Json> {
        // An exception becomes an ordinary error here, so both kinds of failure leave by the same
        // path.
        try {
            return dispatch({context, drive, id, input});
        } catch (const std::exception& e) {
            return failOperation(id, e.what());
        }
    }();
    if (!outcome) return Result::failure(id, outcome.error());
    return Result::success(id, std::move(*outcome));
}

}  // namespace tamrik
