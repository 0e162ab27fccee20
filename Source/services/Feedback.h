#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class LodestarProcessor;

// What a problem report, an idea or praise carries to the central service:
// the page's draft, the files the user added and the package made of both.
// Message thread.
namespace ProblemReport
{
// One file the user added: its own name (at most 120 characters), the
// detected type, its bytes and, for PNG, JPEG and GIF pictures, a small
// "data:image/jpeg;base64," thumbnail for the page.
struct Attachment
{
    juce::String name;
    juce::String type;
    juce::MemoryBlock data;
    juce::String thumb;
};

// The draft the page fills in, built afresh for each call of "report".
struct Feedback
{
    juce::String kind = "problem";
    juce::String text;
    bool preset = true;
    bool log = true;
    bool share = false;
    juce::String email;
    // Name/value pairs the page tells about itself (language, view, ...).
    juce::var page;
    // The standalone program's audio device; "" in the plug-in.
    juce::String device;
    // The editor's list; not owned, may be null.
    const std::vector<Attachment>* attachments = nullptr;

    int attachmentCount() const noexcept { return attachments == nullptr ? 0 : (int) attachments->size(); }
};

// Everything but "idea" and "love" is a problem report.
bool isProblem (const juce::String& kind);

// "png", "jpg", ... from the bytes' signature; the extension for text files
// that are valid UTF-8 ("txt", "log", "json", "scl", "orvopreset",
// "orvobank"); "" when the file is not accepted.
juce::String attachmentType (const juce::MemoryBlock& data, const juce::String& name);

// "image", "video", "audio" or "file".
juce::String attachmentKind (const juce::String& type);

// "attach-<index + 1>-<stem with only safe ASCII, at most 40>.<type>".
juce::String attachmentFileName (int index, const Attachment& attachment);

juce::String subjectFor (const juce::String& kind);

// The plain-text description of the report, the machine, the audio setup,
// the engine and the sound.
juce::String reportText (LodestarProcessor& processor, const Feedback& draft);

// The zip: "report.txt", "central.json", then the log, crash files, the
// settings without ticket keys, the current sound and the attachments, as
// the draft asks.
juce::MemoryBlock buildPackage (LodestarProcessor& processor, const Feedback& draft);

// Adds the text's UTF-8 bytes as an entry, compression level 6.
void addZipEntry (juce::ZipFile::Builder& builder, juce::Time time, const juce::String& text, const juce::String& name);

// A thumbnail data URL for a PNG, JPEG or GIF picture; "" for other types,
// for pictures that claim more than maxThumbnailSource pixels (decoding them
// could take gigabytes) and for bytes that do not decode.
juce::String thumbnailFor (const juce::String& type, const juce::MemoryBlock& data);

constexpr juce::int64 maxThumbnailSource = 64 * 1000 * 1000;

// Width and height from the picture's header (PNG IHDR, GIF screen and first
// image, JPEG frame); {0, 0} when the header cannot be read.
struct PictureSize
{
    juce::int64 width = 0, height = 0;
};
PictureSize pictureSize (const juce::String& type, const juce::MemoryBlock& data);
} // namespace ProblemReport
