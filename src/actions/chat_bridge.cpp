/*
 * Packs the dispatcher, the action names and the registry's two views into one shared ChatActions,
 * through which the chat code runs and describes actions.
 */
#include "actions/chat_bridge.h"

#include "actions/action_table.h"
#include "actions/dispatcher.h"
#include "actions/registry.h"
#include "tools/maintenance_tools.h"

namespace tamrik {

const ChatActions& dispatcherChatActions() {
    static const ChatActions actions{
        .run = [](const Context& context, Drive& drive, const std::string& id,
                  const Json& input) -> Expected<Json> {
            Result result = runAction(context, drive, id, input);
            // Opens the envelope again: failure() rebuilds the error with its kind, id and
            // arguments, so the chat side gets more than the text.
            if (!result.ok) return std::unexpected(result.failure());
            return std::move(result.data);
        },
        .name =
            [](const std::string& id) {
                const ActionEntry* entry = findAction(id);
                return entry ? entry->name : id;
            },
        .readOnly = readOnlyActions(),
        .confirmable = confirmableActions(),
        .toolPresent = builtinToolPresent,
    };
    return actions;
}

}  // namespace tamrik
