#pragma once

#include "services/ServiceThread.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace ProblemReport::Central
{
// One exchange with the central service on a thread of its own ("Orvo
// central"). The parsed JSON reply goes back to the message thread through
// done. Its owner holds it in a unique pointer; destroying it cuts the
// exchange short and posts nothing.
class Request final : public ServiceThread
{
public:
    using Done = std::function<void (int status, juce::var reply)>;

    // A reply is parsed from its first replyCharacterLimit characters, read
    // from at most 4 bytes for each.
    static constexpr int replyCharacterLimit = 200000;

    // url := the central base + path, fixed now; an empty base (not
    // configured) makes the exchange end at once with status 0. The owner
    // starts the thread after storing the object.
    Request (juce::String path, juce::MemoryBlock body, Done done, juce::String contentType);

    // Cancels the exchange, then waits for the thread (within about a second).
    ~Request() override;

    const juce::String& getUrl() const noexcept { return url; }

    // 20000 ms, or 90000 ms for a body of more than 2,000,000 bytes.
    static int connectionTimeoutFor (size_t bodySize);

private:
    void exchange() override;

    const juce::String url;
    const juce::MemoryBlock body;
    const juce::String contentType;
    const Done done;
};

// A request (not started) that posts a feedback package to "/api/v1/send".
std::unique_ptr<Request> sendFeedback (juce::MemoryBlock package, Request::Done done);

// Text from at most 4 * characterLimit bytes of a reply, decoded leniently as
// UTF-8, then cut to characterLimit.
juce::String replyText (const juce::MemoryBlock& bytes, int characterLimit);
} // namespace ProblemReport::Central
