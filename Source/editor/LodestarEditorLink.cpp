// The page's "link" function: one action word and its elements, answered
// with the link's state (or, for "busyHere", whether a room is hosted here).

#include "editor/LodestarEditor.h"

#include "link/Link.h"
#include "processor/LodestarProcessor.h"

#include <cmath>

namespace
{
bool isNumber (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// The page's numbers may arrive as int or double, so 4 and 4.0 both pass, while 4.5, infinity and
// the text "4" do not. The bound of 1.0e9 keeps the later cast to int within range.
bool isWholeNumber (const juce::var& v) noexcept
{
    if (! isNumber (v))
        return false;
    const double d = v;
    return std::isfinite (d) && std::floor (d) == d && std::abs (d) < 1.0e9;
}
} // namespace

// One branch at most runs. An action whose elements are missing or of the wrong kind matches no
// branch, changes nothing and still gets the link's state as its answer.
void LodestarEditor::linkFunction (const juce::Array<juce::var>& args, Completion completion)
{
    auto& link = *processor.getLink();
    const auto given = [&args] (int count) { return args.size() > count; };
    // A missing element reads as empty text, so "host" and "hostRemote" go ahead without their
    // elements, while the actions that need one ask given() first.
    const auto textAt = [&args] (int index) { return index < args.size() ? args[index].toString() : juce::String(); };
    const auto action = textAt (0);

    if (action == "busyHere")
    {
        // The answer here is a plain true or false, so it must return before the state is sent at
        // the end.
        completion (given (1) && link.isRoomTakenHere (textAt (1)));
        return;
    }

    // Switches the page sends as true or false; anything else changes nothing.
    const auto setSwitch = [&] (std::atomic<bool>& target)
    {
        if (given (1) && args[1].isBool())
        {
            target = (bool) args[1];
            // Counted for each accepted switch, even when the value sent is the one already set.
            ++link.changeCounter;
        }
    };

    // Player ids travel as hexadecimal text, so "1f" is read as 31; for "sync" the word "me"
    // stands for the link's own id.
    if (action == "host")
        link.startHost (textAt (1));
    else if (action == "join" && given (2))
        link.joinLan (textAt (1), textAt (2));
    else if (action == "hostRemote")
        link.hostRemote (textAt (1), textAt (2));
    else if (action == "joinRemote" && given (1))
        link.joinRemote (textAt (1), textAt (2));
    else if (action == "open")
        link.openRelayRoom();
    else if (action == "stop")
    {
        // Read before stop(), so it records whether the link was running when the page asked.
        link.byeOwed = link.running.load();
        link.stop();
    }
    else if (action == "mute")
        setSwitch (link.muted);
    else if (action == "direct")
        setSwitch (link.directOn);
    else if (action == "orchestra" && given (1) && args[1].isBool())
        link.setBand ((bool) args[1]);
    else if (action == "player" && given (3) && isNumber (args[2]) && args[3].isBool())
        link.setPlayerMix (textAt (1).getHexValue64(), (float) (double) args[2], (bool) args[3]);
    else if (action == "name" && given (1))
        link.setPlayerName (textAt (1));
    else if (action == "sync" && given (1))
        link.chooseSyncSource (textAt (1) == "me" ? (int64_t) link.ownId : textAt (1).getHexValue64());
    else if (action == "meter" && given (2) && isWholeNumber (args[1]) && isWholeNumber (args[2]))
        link.setOwnMeter ((int) args[1], (int) args[2]);

    completion (link.stateJson());
}
