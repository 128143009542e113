#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// A text the program writes: its id in the page's dictionary and its Chinese pattern.
struct MessageText {
    std::string_view id;
    std::string_view pattern;
};

// How a chat card asks the user to confirm a write, what the chat says once the confirmed write ran,
// and what a model may ask for. The action table declares one for each write a chat card may confirm.
struct ConfirmationCard {
    MessageText card;
    MessageText confirmed;
    // The values of the card's places, read from the proposal's input; none when null.
    MessageArgs (*cardArgs)(const Json& input) = nullptr;
    // The input of the proposal a model's call makes, built from the call's arguments; nullopt when
    // the arguments ask for something no card offers.
    std::optional<Json> (*modelProposal)(const Json& arguments) = nullptr;
    // The arguments such a call may carry, as properties of the model's tool schema; none when null.
    Json (*modelArguments)() = nullptr;

    Wording cardWording(const Json& input) const {
        return wordingOf(card.id, card.pattern, cardArgs ? cardArgs(input) : MessageArgs{});
    }
    Wording confirmedWording() const { return wordingOf(confirmed.id, confirmed.pattern); }
};

}  // namespace tamrik
