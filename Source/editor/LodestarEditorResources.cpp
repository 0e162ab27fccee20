// The page's files: the route table, the language files (embedded, then the
// installed packs) and the held moment.

#include "editor/LodestarEditor.h"

#include "foundation/EmbeddedResources.h"

namespace
{
// Answers the web page's requests for files from memory. A request is reduced to a bare path, then
// tried as the held moment, as a language file and last against the fixed route table. Each route
// ties a path to the identifier of an embedded resource and the type it is served with. A path
// that matches nowhere gives no resource at all, which is different from a resource without bytes.
struct Route
{
    const char* path;
    const char* identifier;
    const char* mimeType;
};

// Paths are compared exactly, including case and without a leading slash. A new page file has to
// be listed here, otherwise it is not served even when it is embedded.
constexpr Route routes[] = {
    { "index.html", "index_html", "text/html" },
    { "juce/index.js", "index_js", "text/javascript" },
    { "juce/check_native_interop.js", "check_native_interop_js", "text/javascript" },
    { "fonts/Audiowide-Regular.ttf", "AudiowideRegular_ttf", "font/ttf" },
    { "fonts/HomemadeApple-Regular.ttf", "HomemadeAppleRegular_ttf", "font/ttf" },
    { "presets/factory.json", "factory_json", "application/json" },
    { "licenses.txt", "licenses_txt", "text/plain; charset=utf-8" },
    { "whatsnew.json", "whatsnew_json", "application/json" },
    { "help.json", "help_json", "application/json" },
    { "learn.json", "learn_json", "application/json" },
};

constexpr const char* languageMimeType = "application/json";

// "lang/..." paths name a language file by letters, digits, "-", "/" and "."
// only, and never climb out with "..".
bool isLanguagePath (const juce::String& path)
{
    return path.startsWith ("lang/") && path.endsWith (".json") && ! path.contains ("..")
           && path.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/.");
}

LodestarEditor::Browser::Resource resourceOf (const void* data, size_t size, const juce::String& mimeType)
{
    LodestarEditor::Browser::Resource resource;
    const auto* first = static_cast<const std::byte*> (data);
    // An empty block may come with a null pointer, so nothing is computed from it unless there are
    // bytes.
    if (size > 0)
        resource.data.assign (first, first + size);
    resource.mimeType = mimeType;
    return resource;
}

LodestarEditor::Browser::Resource resourceOf (const juce::MemoryBlock& bytes, const juce::String& mimeType)
{
    return resourceOf (bytes.getData(), bytes.getSize(), mimeType);
}
} // namespace

std::optional<LodestarEditor::Browser::Resource> LodestarEditor::serveResource (const juce::String& request)
{
    // Both "/index.html?v=2" and "index.html" end as "index.html", and a request for "/" becomes
    // the start page.
    auto path = request.upToFirstOccurrenceOf ("?", false, false);
    while (path.startsWithChar ('/'))
        path = path.substring (1);
    if (path.isEmpty())
        path = "index.html";

    // A tagged resource is unwrapped on every request; a damaged one answers
    // no bytes (readResource never hands out part of a stream).
    const auto embedded = [this] (const char* identifier) -> std::optional<juce::MemoryBlock> {
        int size = 0;
        const auto* stored = seams.namedResource (identifier, size);
        if (stored == nullptr)
            return std::nullopt;
        return EmbeddedResources::readResource (stored, (size_t) size);
    };

    // Without a held moment this falls through; the path is in no table, so the page gets nothing.
    if (path == "moment.wav" && moments.momentWav.getSize() > 0)
        return resourceOf (moments.momentWav, "audio/wav");

    if (isLanguagePath (path))
    {
        // lang/de/help.json and lang/de-help.json both name "lang-de-help.json".
        const auto fileName = path.replaceCharacter ('/', '-');
        // Embedded files come first, so an installed pack can add a language file but not replace
        // a built-in one.
        for (int i = 0; i < EmbeddedResources::count(); ++i)
            if (fileName == EmbeddedResources::fileNameAt (i))
                if (auto bytes = embedded (EmbeddedResources::identifierAt (i)))
                    return resourceOf (*bytes, languageMimeType);

        // The packs are asked with the original path, slashes included, not with the joined file
        // name used above.
        if (auto bytes = langPacks.findResource (path))
            return resourceOf (*bytes, languageMimeType);
        // A language path ends here and is not looked up in the route table.
        return std::nullopt;
    }

    for (const auto& route : routes)
        if (path == route.path)
            if (auto bytes = embedded (route.identifier))
                return resourceOf (*bytes, route.mimeType);

    return std::nullopt;
}
