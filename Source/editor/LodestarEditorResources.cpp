// The page's files, from the embedded resources.

#include "editor/LodestarEditor.h"

#include "foundation/EmbeddedResources.h"

std::optional<LodestarEditor::Browser::Resource> LodestarEditor::serveResource (const juce::String& path)
{
    auto name = path.upToFirstOccurrenceOf ("?", false, false);
    while (name.startsWithChar ('/'))
        name = name.substring (1);

    if (name.isNotEmpty() && name != "index.html")
        return std::nullopt;

    int size = 0;
    const auto* stored = EmbeddedResources::getNamedResource ("index_html", size);
    if (stored == nullptr)
        return std::nullopt;

    const auto bytes = EmbeddedResources::readResource (stored, (std::size_t) size);
    Browser::Resource resource;
    const auto* first = static_cast<const std::byte*> (bytes.getData());
    resource.data.assign (first, first + bytes.getSize());
    resource.mimeType = "text/html";
    return resource;
}
