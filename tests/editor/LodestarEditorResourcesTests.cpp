/*
 * Checks how the editor answers the page's requests for embedded files: which request paths reach
 * which resource, with which type and bytes, and which are refused. The tests build an EditorRig
 * and ask serveResource, whose result is empty for a refusal and otherwise carries data and a MIME
 * type. Expected bytes come from the source files on disk. Where a special case is needed, the
 * test first puts an entry into the rig's resources, keyed by the file's identifier, and then
 * asks.
 */
#include <gtest/gtest.h>

#include "editor/EditorRig.h"
#include "foundation/EmbeddedResources.h"
#include "foundation/ResourceWrapping.h"
#include "support/ResourceSource.h"

using orvo::test::EditorRig;

namespace
{
// The byte count leaves out the terminating zero, so the block holds exactly the text's UTF-8
// bytes.
juce::MemoryBlock blockOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Packs text with ResourceWrapping::wrap, so a test can store it in the rig as a file that must be
// unpacked before it is served.
juce::MemoryBlock tagged (const juce::String& text)
{
    auto packed = ResourceWrapping::wrap (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return { packed.data(), packed.size() };
}

// Passing the size means the served bytes need no terminating zero.
juce::String textOf (const LodestarEditor::Browser::Resource& resource)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource.data.data()), (int) resource.data.size());
}

juce::String sourceText (const char* path)
{
    return orvo::test::resourceSource (path).loadFileAsString();
}

struct Served
{
    const char* request;
    const char* source; // below Resources/
    const char* mimeType;
};

TEST (LodestarEditorResources, RoutesAnswerTheEmbeddedFilesInflatedWithTheirTypes)
{
    EditorRig rig;
    // An empty path and a lone slash both mean index.html, extra leading slashes and a query after
    // ? are ignored, and a language file is reached with a slash or a hyphen after its language.
    const Served cases[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "//index.html", "index.html", "text/html" },
        { "/help.json?x=1", "help.json", "application/json" },
        { "/juce/index.js", "juce/index.js", "text/javascript" },
        { "/juce/check_native_interop.js", "juce/check_native_interop.js", "text/javascript" },
        { "/fonts/Audiowide-Regular.ttf", "fonts/Audiowide-Regular.ttf", "font/ttf" },
        { "/fonts/HomemadeApple-Regular.ttf", "fonts/HomemadeApple-Regular.ttf", "font/ttf" },
        { "/presets/factory.json", "presets/factory.json", "application/json" },
        { "/licenses.txt", "licenses.txt", "text/plain; charset=utf-8" },
        { "/whatsnew.json", "whatsnew.json", "application/json" },
        { "/learn.json", "learn.json", "application/json" },
        { "/lang/de/help.json", "lang/lang-de-help.json", "application/json" },
        { "/lang/nl-page.json", "lang/lang-nl-page.json", "application/json" },
        { "/lang/packs.json", "lang/lang-packs.json", "application/json" },
    };

    for (const auto& c : cases)
    {
        const auto resource = rig.editor->serveResource (c.request);
        ASSERT_TRUE (resource.has_value()) << c.request;
        EXPECT_EQ (resource->mimeType, c.mimeType) << c.request;
        // index.html is stored tagged: equal bytes prove it was inflated.
        EXPECT_EQ (textOf (*resource), sourceText (c.source)) << c.request;
    }
}

TEST (LodestarEditorResources, LanguageFilesFollowTheirNameInBothSpellings)
{
    EditorRig rig;
    // The identifier drops slash and hyphen and turns the dot into an underscore, so both
    // spellings below lead to langdeui_json.
    rig.resources["langdeui_json"] = tagged ("{\"de\": \"ui\"}");

    for (const char* request : { "lang/de/ui.json", "/lang/de-ui.json" })
    {
        const auto resource = rig.editor->serveResource (request);
        ASSERT_TRUE (resource.has_value()) << request;
        EXPECT_EQ (textOf (*resource), "{\"de\": \"ui\"}") << request;
        EXPECT_EQ (resource->mimeType, "application/json");
    }
}

TEST (LodestarEditorResources, RefusesWhatNamesNoFile)
{
    EditorRig rig;
    // Most of these are near misses of valid paths: wrong case, a parent step, a trailing slash,
    // another extension. A # part is not cut off as a query is, and moment.wav is refused only
    // while no moment is held.
    for (const char* request : { "Lang/de/ui.json", "lang/../index.html", "/lang/de/ui.json%00", "lang/de/ui.json/",
                                 "lang/de/ui.txt", "lang/it/ui.json", "lang/de/../../index.html", "index.htm",
                                 "/__bridge__/unknown", "moment.wav", "INDEX.HTML", "help.json#x" })
        EXPECT_FALSE (rig.editor->serveResource (request).has_value()) << request;
}

TEST (LodestarEditorResources, ABrokenTaggedFileAnswersNoBytesWithItsType)
{
    EditorRig rig;
    auto broken = tagged ("{\"help\": true}");
    // One changed byte near the end, at the same length: the file is still found, but its content
    // cannot be restored.
    static_cast<char*> (broken.getData())[broken.getSize() - 3] ^= 0x5a;
    rig.resources["help_json"] = broken;
    rig.resources["langfrui_json"] = blockOf ("LS21");
    // An identifier without a resource: the route has nothing to give.
    rig.resources["learn_json"] = {};

    const auto help = rig.editor->serveResource ("help.json");
    ASSERT_TRUE (help.has_value());
    EXPECT_TRUE (help->data.empty());
    EXPECT_EQ (help->mimeType, "application/json");

    const auto language = rig.editor->serveResource ("lang/fr/ui.json");
    ASSERT_TRUE (language.has_value());
    EXPECT_TRUE (language->data.empty());

    EXPECT_FALSE (rig.editor->serveResource ("learn.json").has_value());
}

TEST (LodestarEditorResources, TheHeldMomentIsServedAsWav)
{
    EditorRig rig;
    EXPECT_FALSE (rig.editor->serveResource ("moment.wav").has_value());

    // The moment comes from the editor's memory, not from the resources, so the same name is
    // answered once momentWav holds bytes.
    rig.editor->moments.momentWav = blockOf ("RIFF....WAVE");
    const auto moment = rig.editor->serveResource ("/moment.wav?n=3");
    ASSERT_TRUE (moment.has_value());
    EXPECT_EQ (moment->mimeType, "audio/wav");
    EXPECT_EQ (textOf (*moment), "RIFF....WAVE");
}
} // namespace
