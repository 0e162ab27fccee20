#pragma once

#include "services/ServiceThread.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The list of pieces the maker publishes ("pieces.json" on the static
// content): the last valid copy kept in the per-user "Pieces" folder, a newer
// one fetched at most once a day when the page asks. The text goes to the page
// as it is; only its shape is checked here. Owned by the editor; everything
// but the download runs on the message thread.
class PieceList
{
public:
    static constexpr juce::int64 sizeLimit = 524288;
    static constexpr int maxEntries = 200;
    static constexpr const char* path = "/assets/pieces/pieces.json";

    struct Config
    {
        std::function<juce::StringArray()> addresses; // read when a fetch starts
        juce::File folder;                            // the cache
    };

    // addresses() and cacheFolder().
    static Config programConfig();

    explicit PieceList (Config config = programConfig());
    // Stops a running fetch (within about a second); a result still on its
    // way finds nothing.
    ~PieceList();

    // Fetches a fresh copy unless one is being fetched or one was tried in
    // the last 24 hours; done runs only once a newer valid list is stored.
    void want (std::function<void()> done);

    // The cached list's text; "" when there is none or it is not valid.
    juce::String loadCached() const;

    // Not empty, at most 524,288 bytes of JSON: {"version": 1, "pieces":
    // [1..200 objects, each with a text "id" and "title"]}.
    static bool isValid (const juce::String& text);

    // Stores a valid list that differs from the cached one; true when written.
    bool storeFetched (const juce::String& text);

    // "Pieces" beside the settings file.
    static juce::File cacheFolder();
    // The static file host's and the main web host's list, those that are set.
    static juce::StringArray addresses();

    // One fetch, trying the addresses in order ("Orvo pieces").
    class Request final : public ServiceThread
    {
    public:
        using Result = std::function<void (juce::String)>;

        // Does not start itself. The first valid list ("" when none) is
        // posted to the message thread unless the thread was asked to exit.
        Request (juce::StringArray addresses, Result result);
        ~Request() override;

    private:
        void exchange() override;

        const juce::StringArray addresses;
        const Result result;
    };

private:
    juce::File cacheFile() const { return config.folder.getChildFile ("pieces.json"); }

    const Config config;
    std::unique_ptr<Request> request;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PieceList)
    JUCE_DECLARE_NON_COPYABLE (PieceList)
};
