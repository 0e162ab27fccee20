// The link as the page sees it, for a link that runs no room yet: the keys
// every mode shows.

#include "link/Link.h"

#include "processor/LodestarProcessor.h"

juce::var Link::stateJson() const
{
    const auto currentMode = mode.load();
    auto* state = new juce::DynamicObject();
    juce::var result (state);

    state->setProperty ("status", linkStatusPageKey (status.load()));
    state->setProperty ("mode", currentMode == Mode::host ? "host" : currentMode == Mode::join ? "join" : "off");
    state->setProperty ("peers", linkedPeerCount());
    state->setProperty ("byes", byes.load());
    state->setProperty ("muted", muted.load());
    state->setProperty ("remote", relayMode.load());
    state->setProperty ("directAvailable", true);
    state->setProperty ("directOn", false);
    state->setProperty ("orchestra", band.load());
    state->setProperty ("wantOrchestra", bandWanted.load());
    state->setProperty ("me", juce::String::toHexString ((juce::int64) ownId));
    state->setProperty ("room", 3);
    state->setProperty ("app", processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    return result;
}
