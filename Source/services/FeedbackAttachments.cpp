// What an added file is, what it is called inside the package, and its
// thumbnail.

#include "services/Feedback.h"

#include "foundation/Utf8Check.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace ProblemReport
{
namespace
{
// The bytes at offset equal the text's (no terminator).
bool at (const juce::MemoryBlock& data, size_t offset, const char* text)
{
    const auto length = std::strlen (text);
    return data.getSize() >= offset + length && std::memcmp (data.begin() + offset, text, length) == 0;
}

// Gives 0 past the end, so the header readers below can ask for any offset without checking the
// size for each byte.
juce::uint8 byteAt (const juce::MemoryBlock& data, size_t offset)
{
    return offset < data.getSize() ? (juce::uint8) data[offset] : 0;
}

// A name without a dot counts as its own extension: "README.TXT" gives "txt", and a file called
// just "log" gives "log".
juce::String lowerExtension (const juce::String& name)
{
    const auto dot = name.lastIndexOfChar ('.');
    return (dot < 0 ? name : name.substring (dot + 1)).toLowerCase();
}

// Goes by the leading bytes; the extension is used just to tell opus from ogg, which share the
// "OggS" start. Returns "" when no signature fits, which sends attachmentType on to its text
// types.
juce::String byContainer (const juce::MemoryBlock& data, const juce::String& ext)
{
    const auto n = data.getSize();
    if (n >= 8 && at (data, 0, "\x89PNG"))
        return "png";
    if (n >= 3 && byteAt (data, 0) == 0xFF && byteAt (data, 1) == 0xD8 && byteAt (data, 2) == 0xFF)
        return "jpg";
    if (at (data, 0, "GIF8"))
        return "gif";
    if (n >= 12 && at (data, 0, "RIFF") && at (data, 8, "WEBP"))
        return "webp";
    if (n >= 12 && at (data, 0, "RIFF") && at (data, 8, "WAVE"))
        return "wav";
    if (n >= 27 && at (data, 0, "BM"))
        return "bmp";
    if (at (data, 0, "%PDF"))
        return "pdf";
    if (at (data, 0, "OggS"))
        return ext == "opus" ? "opus" : "ogg";
    if (at (data, 0, "fLaC"))
        return "flac";
    if (at (data, 0, "MThd"))
        return "mid";
    if (at (data, 0, "\x1A\x45\xDF\xA3"))
        return "webm";

    // The four bytes before "ftyp" are the box size, so the brand that tells these formats apart
    // sits at offset 8. Unlisted brands, and files too short to hold one, count as mp4.
    if (n >= 8 && at (data, 4, "ftyp"))
    {
        if (n >= 12)
        {
            for (const auto* brand : { "heic", "heix", "mif1", "heif", "msf1" })
                if (at (data, 8, brand))
                    return "heic";
            if (at (data, 8, "M4A "))
                return "m4a";
            if (at (data, 8, "qt  "))
                return "mov";
        }
        if (n >= 11 && at (data, 8, "3gp"))
            return "3gp";
        return "mp4";
    }

    if (at (data, 0, "ID3"))
        return "mp3";
    // Raw MPEG audio has no magic word, just eleven set sync bits. The two layer bits then decide:
    // FF F1 has them at zero and is aac, FF FB has 01 there and is mp3. JPEG's FF D8 does not
    // match, as D8 & E0 is C0.
    if (n >= 2 && byteAt (data, 0) == 0xFF && (byteAt (data, 1) & 0xE0) == 0xE0)
        return (byteAt (data, 1) & 0x06) == 0 ? "aac" : "mp3";
    return {};
}

juce::int64 bigEndian (const juce::MemoryBlock& data, size_t offset, int bytes)
{
    juce::int64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | byteAt (data, offset + (size_t) i);
    return value;
}

juce::int64 littleEndian16 (const juce::MemoryBlock& data, size_t offset)
{
    return byteAt (data, offset) | (byteAt (data, offset + 1) << 8);
}

// The signature takes 8 bytes and the chunk length 4, so IHDR's name must stand at 12, followed by
// width and height of four bytes each; hence the minimum of 24.
PictureSize pngSize (const juce::MemoryBlock& data)
{
    if (data.getSize() < 24 || ! at (data, 12, "IHDR"))
        return {};
    return { bigEndian (data, 16, 4), bigEndian (data, 20, 4) };
}

// The screen, and the first image (which JUCE allocates by), whichever is
// larger in each direction.
PictureSize gifSize (const juce::MemoryBlock& data)
{
    const auto n = data.getSize();
    if (n < 13)
        return {};
    PictureSize size { littleEndian16 (data, 6), littleEndian16 (data, 8) };

    // The header and screen descriptor take 13 bytes. A set top bit in byte 10 means a global
    // colour table follows, of 3 bytes a colour: low bits 7 give 2 << 7 = 256 colours, so 768
    // bytes are skipped.
    size_t pos = 13;
    if ((byteAt (data, 10) & 0x80) != 0)
        pos += 3u * (2u << (byteAt (data, 10) & 7));

    while (pos < n)
    {
        const auto block = byteAt (data, pos);
        if (block == 0x2C)
        {
            if (pos + 9 > n)
                return {};
            size.width = std::max (size.width, littleEndian16 (data, pos + 5));
            size.height = std::max (size.height, littleEndian16 (data, pos + 7));
            return size;
        }
        // An unknown block or the trailer ends the search with the screen size alone, whereas an
        // image descriptor that is cut off gives {0, 0}.
        if (block != 0x21)
            return size;
        pos += 2; // the introducer and the label, then sub-blocks up to an empty one
        // Each sub-block is a length byte and that many bytes, so every step moves at least two
        // bytes on and damaged data cannot hold the loop. The ++pos after it passes the empty
        // sub-block.
        while (pos < n && byteAt (data, pos) != 0)
            pos += 1u + byteAt (data, pos);
        ++pos;
    }
    return size;
}

PictureSize jpegSize (const juce::MemoryBlock& data)
{
    const auto n = data.getSize();
    // Starts behind the two-byte start marker and walks from segment to segment until a frame
    // header turns up.
    size_t pos = 2;
    while (pos + 4 <= n)
    {
        if (byteAt (data, pos) != 0xFF)
            return {};
        const auto marker = byteAt (data, pos + 1);
        // A marker may be padded with extra FF bytes, so one byte is dropped and the next pair is
        // looked at.
        if (marker == 0xFF)
        {
            ++pos;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the following
        // bytes for a length and lose the segment chain.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        {
            pos += 2;
            continue;
        }
        const auto length = (size_t) bigEndian (data, pos + 2, 2);
        // C0 to CF are frame headers except C4, C8 and CC, which carry tables or are reserved and
        // have no picture size at this place.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            // Marker 2, length 2, precision 1, height 2 and width 2 make 9 bytes. Height comes
            // first in the file, so the two offsets are swapped for PictureSize.
            if (pos + 9 > n)
                return {};
            return { bigEndian (data, pos + 7, 2), bigEndian (data, pos + 5, 2) };
        }
        // The length counts its own two bytes, so anything smaller is malformed. A segment of
        // length 16 moves pos on by 18.
        if (length < 2)
            return {};
        pos += 2 + length;
    }
    return {};
}
} // namespace

bool isProblem (const juce::String& kind)
{
    return kind != "idea" && kind != "love";
}

// Content beats the name: a PNG called "notes.txt" is "png". The extension decides just when no
// signature matched, and then the bytes must be non-empty, well-formed UTF-8.
juce::String attachmentType (const juce::MemoryBlock& data, const juce::String& name)
{
    auto ext = lowerExtension (name);
    if (auto type = byContainer (data, ext); type.isNotEmpty())
        return type;

    if (ext == "ls21preset")
        ext = "orvopreset";
    else if (ext == "ls21bank")
        ext = "orvobank";

    static const juce::StringArray textTypes { "txt", "log", "json", "scl", "orvopreset", "orvobank" };
    if (textTypes.contains (ext) && ! data.isEmpty() && isWellFormedUtf8 (data.getData(), data.getSize()))
        return ext;
    return {};
}

juce::String attachmentKind (const juce::String& type)
{
    static const juce::StringArray images { "png", "jpg", "gif", "webp", "bmp", "heic" };
    static const juce::StringArray videos { "mp4", "mov", "webm", "3gp" };
    static const juce::StringArray sounds { "m4a", "aac", "wav", "mp3", "ogg", "opus", "flac", "mid" };
    if (images.contains (type))
        return "image";
    if (videos.contains (type))
        return "video";
    if (sounds.contains (type))
        return "audio";
    return "file";
}

// The index keeps two files of the same name apart in the zip, and the checked type replaces the
// extension the user's file had. Index 0, "Büro/1.png" and type "png" give "attach-1-B_ro_1.png".
juce::String attachmentFileName (int index, const Attachment& attachment)
{
    const auto& name = attachment.name;
    const auto dot = name.lastIndexOfChar ('.');
    const auto stem = dot < 0 ? name : name.substring (0, dot);

    juce::String safe;
    for (auto p = stem.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // The ASCII test comes first because isLetterOrDigit also accepts letters of other
        // scripts. Slashes and backslashes turn into "_", so the entry name cannot contain a
        // folder.
        const auto c = *p;
        const bool keep = c < 128 && (juce::CharacterFunctions::isLetterOrDigit (c) || juce::String (" _().-").containsChar (c));
        safe << (keep ? juce::String::charToString (c) : juce::String ("_"));
    }
    // The second trim is for a cut at 40 that lands just behind a space. A name such as ".png" has
    // an empty stem and becomes "file".
    safe = safe.trim().substring (0, 40).trim();
    if (safe.isEmpty())
        safe = "file";

    return "attach-" + juce::String (index + 1) + "-" + safe + "." + attachment.type;
}

juce::String subjectFor (const juce::String& kind)
{
    if (kind == "idea")
        return "Orvo idea";
    if (kind == "love")
        return "Orvo: something nice";
    return "Orvo problem report";
}

PictureSize pictureSize (const juce::String& type, const juce::MemoryBlock& data)
{
    if (type == "png")
        return pngSize (data);
    if (type == "gif")
        return gifSize (data);
    if (type == "jpg")
        return jpegSize (data);
    return {};
}

juce::String thumbnailFor (const juce::String& type, const juce::MemoryBlock& data)
{
    // The size comes from the header before anything is decoded. Types without a header reader
    // yield {0, 0} and stop here; 8000 x 8000 is exactly the limit and still passes.
    const auto size = pictureSize (type, data);
    if (size.width <= 0 || size.height <= 0 || size.width * size.height > maxThumbnailSource)
        return {};

    const auto image = juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
    if (! image.isValid())
        return {};

    // Thumbnails are 96 pixels high and keep the proportions while the width lies in 24 to 240:
    // 1920 x 1080 gives 1920 * 96 / 1080 = 170. A 4000 x 1000 picture would need 384 and is
    // squeezed to 240. JPEG has no alpha channel, hence the change to RGB.
    const auto width = (int) juce::jlimit<juce::int64> (24, 240, (juce::int64) image.getWidth() * 96 / std::max (1, image.getHeight()));
    const auto small = image.rescaled (width, 96).convertedToFormat (juce::Image::RGB);

    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    format.setQuality (0.7f);
    if (! small.isValid() || ! format.writeImageToStream (small, jpeg) || jpeg.getDataSize() == 0)
        return {};
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.getData(), jpeg.getDataSize());
}
} // namespace ProblemReport
