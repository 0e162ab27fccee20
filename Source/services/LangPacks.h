#pragma once

#include "services/ServiceThread.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Interface languages beyond the page's own: signed packs from the maker's
// static content, kept in the per-user "Languages" folder and served to the
// page. The editor owns one. Everything runs on the message thread except
// findResource, which the resource provider may call from its own thread,
// and the download, which runs on a Request thread of its own.
//
// A version folder on the server holds "manifest.json" ({"signed", "sig"}:
// the signed document as JSON text and its RSA signature in hex) and one
// "<id>.pack" per language (a tagged resource holding the pack's JSON).
class LangPacks
{
public:
    static constexpr const char* builtInIds[] = { "en", "nl", "de", "fr", "es" };
    static constexpr juce::int64 manifestLimit = 65536;
    static constexpr juce::int64 packLimit = 4194304;
    static constexpr juce::int64 inflatedLimit = 8388608;
    static constexpr const char* exponentHex = "010001";

    // What the owner decides: the editor gives the built-in key and the
    // endpoint settings; tests give their own.
    struct Config
    {
        juce::String version;                       // the program version text
        juce::String modulusHex;                    // the signing key; empty: none
        std::function<juce::StringArray()> bases;   // read whenever a download may start
        juce::File folder;                          // the store
    };

    // The program's: its version, signingKey(), baseUrls, folder().
    static Config programConfig();

    explicit LangPacks (Config config = programConfig());
    // Stops a running download (within about a second); a result still on
    // its way finds nothing.
    ~LangPacks();

    // Brings installed packs made for another program version up to date,
    // at most once a day per program version. changed runs after each pack
    // that this installs.
    void begin (std::function<void()> changed);

    // The page's request for one language: reports at once, or downloads
    // and reports later. done runs after each report; it is dropped while
    // the page's previous request still runs.
    void fetch (const juce::String& id, std::function<void()> done);

    // LangState: {version, builtIn, canFetch, installed, busy, progress, last}.
    juce::var state();

    // "lang/<id>/<name>.json": that file of the installed pack as UTF-8
    // bytes; nothing for a built-in id, a broken path or a missing file.
    // Any thread.
    std::optional<juce::MemoryBlock> findResource (const juce::String& path);

    //==========================================================================
    static bool isBuiltIn (const juce::String& id);
    // 2..16 of A-Z, a-z, 0-9 and "-"; a letter first, no "-" last.
    static bool isValidId (const juce::String& id);
    // 1..32 of a-z, 0-9 and "-", then ".json".
    static bool isValidResourceName (const juce::String& name);
    // 1..16 of digits and ".", without "..".
    static bool isValidVersion (const juce::String& version);
    // A finite number from 0 to 9e15, truncated; -1 for anything else.
    static juce::int64 byteCount (const juce::var& value);
    // The signature's bytes in Base64, from hexadecimal text of at most 2048
    // digits; "" when the text is empty, odd or holds anything but hex digits.
    static juce::String signatureAsBase64 (const juce::String& hex);

    // The signed document of a manifest whose signature holds under the key:
    // an object with "format" 1, a valid "version" and an object "packs";
    // void otherwise.
    static juce::var parseManifest (const juce::String& text, const juce::String& modulusHex,
                                    const juce::String& exponent);
    // The document's entry for the id: {"bytes": 1..4194304, "sha256": 64
    // characters}; void when there is none or it breaks a rule.
    static juce::var findPackEntry (const juce::var& document, const juce::String& id);
    // The pack's "files" object when the bytes match the document's entry
    // (size and digest) and hold a valid pack of that id and version.
    static juce::var readPack (const juce::MemoryBlock& pack, const juce::var& document, const juce::String& id);

    // The store: "Languages" beside the settings file.
    static juce::File folder();
    // The static file host's and the main web host's "/lang/", those that are set.
    static juce::StringArray baseUrls();
    // The maker's public key (its modulus in hex); "" until the maker's key is built in.
    static juce::String signingKey();

    //==========================================================================
    // One download of one or more languages ("Orvo language").
    class Request final : public ServiceThread
    {
    public:
        struct Got
        {
            juce::String id;
            juce::String outcome;       // "ok", "bad", "missing" or "offline"
            juce::String manifestText;  // with "ok"
            juce::MemoryBlock pack;     // with "ok"
        };
        using Results = std::function<void (std::vector<Got>)>;

        // Does not start itself. The results are posted to the message
        // thread unless the thread was asked to exit.
        Request (juce::StringArray ids, juce::StringArray bases, juce::String version, juce::String modulusHex,
                 std::atomic<float>* progress, Results results);
        ~Request() override;

    private:
        void exchange() override;
        Got fetchOne (const juce::String& id);
        // A GET with status 200 of 1 to limit bytes, ended as announced, or
        // of limit + 1 bytes (too long, to be refused by the checks).
        bool download (const juce::String& url, juce::int64 limit, juce::int64 expected, juce::MemoryBlock& bytes);

        const juce::StringArray ids, bases;
        const juce::String version, modulusHex;
        std::atomic<float>* const progress;
        const Results results;
    };

private:
    struct InstalledPack
    {
        juce::String version;
        juce::var files; // void when missing or failing a check
    };

    void start (const juce::StringArray& ids, const juce::StringArray& bases, std::function<void()> done,
                bool isExplicit);
    void installDownloaded (const std::vector<Request::Got>& results, const std::function<void()>& done,
                            bool isExplicit, int generation);
    bool install (const juce::String& id, const juce::String& manifestText, const juce::MemoryBlock& pack);
    void setResult (const juce::String& id, const juce::String& outcome, const std::function<void()>& done);
    // Caller holds the lock.
    const InstalledPack& loadInstalled (const juce::String& id);
    // Ids of the valid installed packs, sorted by name; caller holds the lock.
    juce::StringArray listInstalled();

    const Config config;

    std::map<juce::String, InstalledPack> cache;
    juce::CriticalSection lock; // the cache and the store

    // Message thread only.
    juce::String busy, lastCode, lastResult;
    int serial = 0;
    // Counts the requests started; a result from one that was replaced
    // leaves busy to the one that replaced it.
    int generation = 0;

    std::atomic<float> progress { 0.0f };
    std::unique_ptr<Request> request;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LangPacks)
    JUCE_DECLARE_NON_COPYABLE (LangPacks)
};
