/*
 * Checks how feedback becomes a zip package: how attachments are typed, named and given
 * thumbnails, and what goes into the package for each kind of message. The attachment tests build
 * small byte blocks by hand, often just a file header, and pass them straight to the ProblemReport
 * functions. The package tests set up settings, logs and attachments in PackageFixture, build a
 * zip and take it apart again with entriesOf. The fixture works on the shared settings and the
 * real logs folder, so its destructor has to clear what it put there.
 */
#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "platform/PlatformHelpers.h"
#include "processor/LodestarProcessor.h"
#include "services/Feedback.h"

#include <juce_graphics/juce_graphics.h>

using ProblemReport::Attachment;

namespace
{
// Builds a block from values of 0 to 255 and fills it with 0x01 up to padTo; a block already that
// long is left alone. Appending one byte of an int takes its lowest byte on a little-endian
// machine, so 0x89 goes in as 0x89.
juce::MemoryBlock bytes (std::initializer_list<int> values, size_t padTo = 0)
{
    juce::MemoryBlock block;
    for (auto v : values)
        block.append (&v, 1);
    while (block.getSize() < padTo)
        block.append ("\x01", 1);
    return block;
}

// The literal's bytes, zero bytes included.
template <size_t N>
juce::MemoryBlock textBytes (const char (&text)[N], size_t padTo = 0)
{
    // N counts the literal's closing zero, which is left off here. "BM" with padTo 27 thus becomes
    // 2 bytes of text and 25 of filling.
    juce::MemoryBlock block (text, N - 1);
    while (block.getSize() < padTo)
        block.append ("\x01", 1);
    return block;
}

// Encodes a plain orange picture, so the tests get real files of a chosen size without any on
// disk. The format comes in as an rvalue so that a temporary can be passed.
juce::MemoryBlock picture (juce::ImageFileFormat&& format, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

// One entry of a zip as its local header tells it.
struct Entry
{
    juce::String name;
    int method = -1; // 0 stored, 8 deflated
    juce::String text;
    juce::Time time;
};

// Reads the zip twice. The first pass walks the local headers for the method and the name, the
// second lets juce::ZipFile unpack the text and read the time through the central directory. Both
// must agree on the number, order and names of the entries, so a package whose two listings differ
// fails here.
std::vector<Entry> entriesOf (const juce::MemoryBlock& zip)
{
    std::vector<Entry> entries;
    const auto* p = static_cast<const unsigned char*> (zip.getData());
    // Zip numbers are little-endian: the bytes 0x08 0x00 read as 8.
    const auto u16 = [p] (size_t at) { return (size_t) (p[at] | (p[at + 1] << 8)); };
    const auto u32 = [p] (size_t at) { return (size_t) p[at] | ((size_t) p[at + 1] << 8) | ((size_t) p[at + 2] << 16) | ((size_t) p[at + 3] << 24); };
    // A local header has 30 fixed bytes, so that many must be left before any field is read. The
    // walk ends at the central directory, whose records start with another signature.
    for (size_t pos = 0; pos + 30 <= zip.getSize() && u32 (pos) == 0x04034b50;)
    {
        Entry e;
        e.method = (int) u16 (pos + 8);
        e.name = juce::String::fromUTF8 ((const char*) p + pos + 30, (int) u16 (pos + 26));
        entries.push_back (e);
        // The next header follows the fixed part, the name, the extra field and the compressed
        // data. With a 10-byte name, no extra field and 100 bytes of data it starts 30 + 10 + 0 +
        // 100 = 140 bytes further on. This relies on the writer putting the compressed size in the
        // local header.
        pos += 30 + u16 (pos + 26) + u16 (pos + 28) + u32 (pos + 18);
    }

    // The stream reads from the zip's own memory without a copy, and the ZipFile refers to the
    // stream, so both stay local to this function.
    juce::MemoryInputStream in (zip, false);
    juce::ZipFile file (in);
    EXPECT_EQ ((size_t) file.getNumEntries(), entries.size());
    for (int i = 0; i < file.getNumEntries() && i < (int) entries.size(); ++i)
    {
        EXPECT_EQ (file.getEntry (i)->filename, entries[(size_t) i].name);
        std::unique_ptr<juce::InputStream> stream (file.createStreamForEntry (i));
        entries[(size_t) i].text = stream->readEntireStreamAsString();
        entries[(size_t) i].time = file.getEntry (i)->fileTime;
    }
    return entries;
}

juce::StringArray namesOf (const std::vector<Entry>& entries)
{
    juce::StringArray names;
    for (auto& e : entries)
        names.add (e.name);
    return names;
}

// Returns a reference into the caller's vector, so the vector must outlive it. A missing name
// fails the test but still yields an empty entry, which lets the remaining checks run.
const Entry& entryNamed (const std::vector<Entry>& entries, const juce::String& name)
{
    for (auto& e : entries)
        if (e.name == name)
            return e;
    // Static, because a reference to it is returned.
    static const Entry none;
    ADD_FAILURE() << "no entry " << name;
    return none;
}
} // namespace

TEST (Feedback, AttachmentTypesComeFromTheBytesAndTextOnlyFromCleanUtf8)
{
    // Signatures win over names: a whole PNG signature makes "a.bin" a png, while seven of its
    // eight bytes leave "a.png" without a type. The name decides only between opus and ogg, and
    // for text, which must be non-empty valid UTF-8 without zero bytes and have a known extension
    // in any case. Some literals are split in two because a hex escape takes all hex digits that
    // follow: "\x18ftyp" in one piece would read the f as part of the number.
    const struct
    {
        juce::MemoryBlock data;
        const char* name;
        const char* type;
    } cases[] = {
        { bytes ({ 0x89, 'P', 'N', 'G', 13, 10, 26 }), "a.png", "" },
        { bytes ({ 0x89, 'P', 'N', 'G', 13, 10, 26, 10 }), "a.bin", "png" },
        { bytes ({ 0xFF, 0xD8, 0xFF }), "photo", "jpg" },
        { textBytes ("GIF8"), "x", "gif" },
        { textBytes ("RIFF\x10\0\0\0WEBP"), "x", "webp" },
        { textBytes ("RIFF\x10\0\0\0WAVE"), "x", "wav" },
        { textBytes ("RIFF\x10\0\0\0WAV"), "x.wav", "" },
        { textBytes ("BM", 26), "x.bmp", "" },
        { textBytes ("BM", 27), "x", "bmp" },
        { textBytes ("%PDF"), "x", "pdf" },
        { textBytes ("OggS"), "voice.OPUS", "opus" },
        { textBytes ("OggS"), "voice.ogg", "ogg" },
        { textBytes ("fLaC"), "x", "flac" },
        { textBytes ("MThd"), "x", "mid" },
        { bytes ({ 0x1A, 0x45, 0xDF, 0xA3 }), "x", "webm" },
        { textBytes ("\0\0\0\x18" "ftypheic"), "x", "heic" },
        { textBytes ("\0\0\0\x18" "ftypmif1"), "x", "heic" },
        { textBytes ("\0\0\0\x18" "ftypM4A "), "x", "m4a" },
        { textBytes ("\0\0\0\x18" "ftypqt  "), "x", "mov" },
        { textBytes ("\0\0\0\x18" "ftyp3gp"), "x", "3gp" },
        { textBytes ("\0\0\0\x18" "ftypisom"), "x", "mp4" },
        { textBytes ("\0\0\0\x18" "ftyp"), "x", "mp4" },
        { textBytes ("ID3"), "x", "mp3" },
        { bytes ({ 0xFF, 0xF1 }), "x", "aac" },
        { bytes ({ 0xFF, 0xFB }), "x", "mp3" },
        { bytes ({ 0xFF, 0xC0 }), "x.txt", "" },
        { textBytes ("{\"name\": \"Pad\"}"), "notes.ls21preset", "orvopreset" },
        { textBytes ("{}"), "all.LS21BANK", "orvobank" },
        { textBytes ("12-tone"), "just.scl", "scl" },
        { textBytes ("lines"), "LOG", "log" }, // no "." : the whole name is the extension
        { textBytes ("Gr\xC3\xBC\xC3\x9F" "e"), "x.txt", "txt" },
        { textBytes ("a\0b"), "x.txt", "" },
        { textBytes ("\xC3\x28"), "x.json", "" },
        { textBytes (""), "empty.txt", "" },
        { textBytes ("MZ not a text"), "setup.exe", "" },
        { textBytes ("plain"), "x.html", "" },
    };
    // Many cases share the name "x", so the size is printed too, to help find the one that failed.
    for (auto& c : cases)
        EXPECT_EQ (ProblemReport::attachmentType (c.data, c.name), c.type) << c.name << " " << c.data.getSize();
}

TEST (Feedback, AttachmentNamesKeepOnlySafeAsciiOfTheStem)
{
    // The index counts from 0 but the packaged name from 1, and the extension comes from the type,
    // not from the old name. Characters outside the kept set turn into one underscore each,
    // counted by character: the two-byte u umlaut and sharp s give two underscores, not four. In
    // the row with 39 n's the z is the 42nd character and is cut off, and the spaces left at the
    // end are trimmed after the cut. A stem with nothing left becomes "file".
    const struct
    {
        int index;
        juce::String name, type, packaged;
    } cases[] = {
        { 1, "screen shot.png", "png", "attach-2-screen shot.png" },
        { 0, "notes.ls21preset", "orvopreset", "attach-1-notes.orvopreset" },
        { 0, juce::String::fromUTF8 ("Gr\xC3\xBC\xC3\x9F" "e 1!.txt"), "txt", "attach-1-Gr__e 1_.txt" },
        { 0, "@#$%.txt", "txt", "attach-1-____.txt" },
        { 2, "   .log", "log", "attach-3-file.log" },
        { 0, ".json", "json", "attach-1-file.json" },
        { 0, "", "png", "attach-1-file.png" },
        { 0, "a.b.c(1)_x-y.json", "json", "attach-1-a.b.c(1)_x-y.json" },
        { 0, "  padded  .log", "log", "attach-1-padded.log" },
        { 5, juce::String::repeatedString ("n", 39) + "  z.txt", "txt", "attach-6-" + juce::String::repeatedString ("n", 39) + ".txt" },
        { 0, "a/b\\c:d.txt", "txt", "attach-1-a_b_c_d.txt" },
    };
    for (auto& c : cases)
    {
        // Only the name and the type are set, as the packaged name does not depend on the data.
        Attachment a;
        a.name = c.name;
        a.type = c.type;
        EXPECT_EQ (ProblemReport::attachmentFileName (c.index, a), c.packaged) << c.name;
    }

    // The kind is a coarser group than the type; a type that is no image, video or audio, such as
    // pdf, is a plain file.
    EXPECT_EQ (ProblemReport::attachmentKind ("heic"), "image");
    EXPECT_EQ (ProblemReport::attachmentKind ("3gp"), "video");
    EXPECT_EQ (ProblemReport::attachmentKind ("mid"), "audio");
    EXPECT_EQ (ProblemReport::attachmentKind ("pdf"), "file");
}

TEST (Feedback, ThumbnailsOnlyForPicturesThatDecodeAtASaneSize)
{
    // Scaling to a height of 96 would make this 400 x 96 / 100 = 384 wide. The width limit then
    // applies on its own, so the thumbnail does not keep the picture's proportions.
    const auto jpeg = picture (juce::JPEGImageFormat(), 400, 100);
    const auto thumb = ProblemReport::thumbnailFor ("jpg", jpeg);
    ASSERT_TRUE (thumb.startsWith ("data:image/jpeg;base64,"));
    juce::MemoryOutputStream decoded;
    // The data after the comma is decoded again, so the size is checked on the picture the page
    // would show and not on the input.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, thumb.fromFirstOccurrenceOf (",", false, false)));
    const auto small = juce::ImageFileFormat::loadFrom (decoded.getData(), decoded.getDataSize());
    EXPECT_EQ (small.getHeight(), 96);
    EXPECT_EQ (small.getWidth(), 240); // 384 held to 240

    // At a height of 96 the width would be 10 x 96 / 1000 = 0.96, less than a pixel, and there
    // must still be a thumbnail.
    const auto tall = ProblemReport::thumbnailFor ("png", picture (juce::PNGImageFormat(), 10, 1000));
    ASSERT_TRUE (tall.isNotEmpty());
    // The type and the bytes have to fit together: PNG data announced as a gif gives nothing, and
    // neither does JPEG data announced as webp.
    EXPECT_TRUE (ProblemReport::thumbnailFor ("gif", picture (juce::PNGImageFormat(), 10, 10)).isEmpty());
    EXPECT_TRUE (ProblemReport::thumbnailFor ("webp", jpeg).isEmpty());

    // Headers that promise gigabytes are not decoded.
    auto png = picture (juce::PNGImageFormat(), 4, 4);
    // In a PNG the width and height follow the 8-byte signature and the 8 bytes of the first
    // chunk's length and name, so they start at byte 16. They are big-endian: 0x9C40 = 156 x 256 +
    // 64 = 40000.
    auto* p = static_cast<unsigned char*> (png.getData());
    const unsigned char huge[] = { 0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40 }; // 40000 x 40000
    std::memcpy (p + 16, huge, 8);
    EXPECT_EQ (ProblemReport::pictureSize ("png", png).width, 40000);
    EXPECT_EQ (ProblemReport::thumbnailFor ("png", png), "");

    // A GIF whose screen is small but whose first image is 65535 x 65535.
    auto gif = textBytes ("GIF89a\x02\0\x02\0\0\0\0" "!\xF9\x04\0\0\0\0\0" ",\0\0\0\0\xFF\xFF\xFF\xFF\0", 40);
    // To get this size, pictureSize has to pass the 13-byte header with its 2 x 2 screen and the
    // 8-byte extension block, and read the image descriptor that starts at the comma. The screen
    // size alone would let the picture through to the decoder.
    const auto gifSize = ProblemReport::pictureSize ("gif", gif);
    EXPECT_EQ (gifSize.width, 65535);
    EXPECT_EQ (gifSize.height, 65535);
    EXPECT_EQ (ProblemReport::thumbnailFor ("gif", gif), "");

    // A JPEG frame header far past its markers.
    const auto jpegSize = ProblemReport::pictureSize ("jpg", jpeg);
    EXPECT_EQ (jpegSize.width, 400);
    EXPECT_EQ (jpegSize.height, 100);
    // The first segment gives its length as 4, which includes the two length bytes, so the next
    // marker follows right after "xx". That marker, 0xFFC2, starts a progressive frame: its
    // length, one byte of precision, then the height before the width, both 0xFFFF here.
    const auto claimed = textBytes ("\xFF\xD8\xFF\xE0\0\x04xx\xFF\xC2\0\x11\x08\xFF\xFF\xFF\xFF", 40);
    EXPECT_EQ (ProblemReport::pictureSize ("jpg", claimed).width, 65535);
    EXPECT_EQ (ProblemReport::thumbnailFor ("jpg", claimed), "");
}

namespace
{
// Sets up everything a package draws on: saved settings with ticket data in them, an older log, a
// line in the current log and two attachments. Each test makes its own, so crash files from one
// test do not show up in the next.
struct PackageFixture
{
    std::shared_ptr<UiSettings> settings = UiSettings::shared();
    std::unique_ptr<LodestarProcessor> processor;
    juce::File logs = FileLog::shared().logsFolder();
    // Drafts point at this vector, so the fixture must outlive each draft it hands out.
    std::vector<Attachment> attachments;
    const juce::String secretKey = "Zk9_secretKEY-0123456789abcdefgh";

    PackageFixture()
    {
        settings->file.clear();
        settings->file.setValue ("zoom", 1.5);
        settings->file.setValue ("centralTickets", "[{\"code\":\"LS-77\",\"key\":\"" + secretKey + "\"}]");
        settings->file.setValue ("centralChecked", "1700000000000");
        // Puts the values on disk at once instead of waiting for the save timer, and before the
        // processor starts.
        settings->file.saveIfNeeded();
        processor = std::make_unique<LodestarProcessor>();

        // The line ending is given as a plain "\n" because the default would write "\r\n", and a
        // later test compares this text exactly.
        EXPECT_TRUE (logs.getChildFile ("orvo.old.log").replaceWithText ("OLD LOG\n", false, false, "\n"));
        FileLog::shared().write ("app", "line of this run");

        Attachment shot;
        shot.name = "screen.png";
        shot.type = "png";
        shot.data = picture (juce::PNGImageFormat(), 8, 8);
        attachments.push_back (shot);
        Attachment notes;
        notes.name = "notes.txt";
        notes.type = "txt";
        notes.data = textBytes ("what I did");
        attachments.push_back (notes);
    }

    ~PackageFixture()
    {
        for (auto& file : logs.findChildFiles (juce::File::findFiles, false, "crash-*"))
            file.deleteFile();
        logs.getChildFile ("orvo.old.log").deleteFile();
        // The processor goes before the settings are cleared and saved, so it can't see or change
        // them afterwards.
        processor.reset();
        settings->file.clear();
        settings->file.saveIfNeeded();
    }

    // The spaces around the text and the address are there to show that they are trimmed. The var
    // takes shared ownership of the page object, so nothing has to delete it.
    ProblemReport::Feedback draft (const juce::String& kind) const
    {
        ProblemReport::Feedback d;
        d.kind = kind;
        d.text = "  it hums  ";
        d.share = true;
        d.email = " me@example.org ";
        auto* page = new juce::DynamicObject();
        page->setProperty ("lang", "de");
        page->setProperty ("view", "main");
        d.page = juce::var (page);
        d.attachments = &attachments;
        return d;
    }
};
} // namespace

TEST (Feedback, AnIdeaPackagesItsEntriesInOrderWithoutTicketsOrCrashes)
{
    PackageFixture f;
    // A crash file is present on purpose: an idea has to leave it out, and without one the list of
    // names below would prove nothing about that.
    ASSERT_TRUE (f.logs.getChildFile ("crash-20240101-000000-9.txt").replaceWithText ("boom"));

    const auto zip = ProblemReport::buildPackage (*f.processor, f.draft ("idea"));
    const auto entries = entriesOf (zip);
    juce::StringArray expected { "report.txt", "central.json", "orvo.log", "Interface.settings" };
    expected.add (f.processor->presets.currentPresetName() + ".orvopreset");
    expected.addArray (juce::StringArray { "attach-1-screen.png", "attach-2-notes.txt" });
    EXPECT_EQ (namesOf (entries), expected);
    // PNG data is compressed already and is stored as it is; the other entries are deflated.
    for (auto& e : entries)
        EXPECT_EQ (e.method, e.name.endsWith (".png") ? 0 : 8) << e.name;

    const auto central = juce::JSON::parse (entryNamed (entries, "central.json").text);
    // The whole object is compared as text, so an added, missing or moved key fails too. The
    // language comes from the draft's page, while the page's other property does not appear here.
    EXPECT_EQ (juce::JSON::toString (central, true),
               R"({"kind": "idea", "share": true, "text": "it hums", "email": "me@example.org", "version": "1.2.7", )"
               R"("platform": ")" + Platform::osDescription() + R"(", "lang": "de", "attachments": 2})");

    const auto report = entryNamed (entries, "report.txt").text;
    EXPECT_TRUE (report.startsWith ("Orvo idea\nTime:     "));
    EXPECT_TRUE (report.contains ("\nShare:    yes, may be shared on www.lodestar21.com without a name\n\nMessage:\nit hums\n\n"));
    EXPECT_TRUE (report.contains ("\nVersion:  Orvo 1.2.7 (test)\nSystem:   " + Platform::osDescription() + "\nCPU:      "));
    // The page's properties appear under "Interface:" in the order in which draft() set them.
    EXPECT_TRUE (report.contains ("\nLink:     off, 0 peer(s)\n\nInterface:\n  lang: de\n  view: main\n\nAttached:\n  attach-1-screen.png ("));
    EXPECT_TRUE (report.endsWith (
        "\nIncluded: report.txt, orvo.log, Interface.settings, the current preset, 2 attachment(s)\n"));

    // The log is the old one and then this run's, as one entry.
    EXPECT_EQ (entryNamed (entries, "orvo.log").text,
               "OLD LOG\n" + f.logs.getChildFile ("orvo.log").loadFileAsString());
    // buildPackage logs its own line before it reads the log, so the package contains it. The
    // exact comparison above also needs nothing to be logged between that read and this test's
    // own.
    EXPECT_TRUE (entryNamed (entries, "orvo.log").text.contains ("feedback made (idea)"));

    // The settings go, the tickets and their keys do not.
    const auto settingsEntry = entryNamed (entries, "Interface.settings").text;
    // A setting that stays shows that the entry is the real settings file with two keys taken out;
    // an empty file would pass the next two checks as well.
    EXPECT_TRUE (settingsEntry.contains ("name=\"zoom\""));
    EXPECT_FALSE (settingsEntry.contains ("centralTickets"));
    EXPECT_FALSE (settingsEntry.contains ("centralChecked"));
    const auto raw = juce::String::fromUTF8 ((const char*) zip.getData(), (int) zip.getSize());
    for (auto& e : entries)
        EXPECT_FALSE (e.text.contains (f.secretKey)) << e.name;
    EXPECT_FALSE (raw.contains (f.secretKey));
}

TEST (Feedback, AnyOtherKindIsAProblemReportWithItsCrashFiles)
{
    PackageFixture f;
    // Whole minutes: JUCE's zip writer stores the seconds unhalved.
    const auto crashTime = juce::Time (2024, 0, 2, 3, 4, 0);
    // Months count from 0 in juce::Time, so the time above is 2 January 2024, the day in this
    // file's name.
    const auto crash = f.logs.getChildFile ("crash-20240102-030406-9.txt");
    ASSERT_TRUE (crash.replaceWithText ("boom"));
    // The time is set after the text is written, as writing would replace it with the current
    // time.
    ASSERT_TRUE (crash.setLastModificationTime (crashTime));
    ASSERT_TRUE (f.logs.getChildFile ("crash-20240102-030406-9.trace").replaceWithText ("frames"));
    ASSERT_TRUE (f.logs.getChildFile ("crash-20231231-000000-8.txt").replaceWithText ("older"));

    // The draft starts out full and is then stripped, so each missing entry below follows from one
    // change here. The settings entry has no such switch in this test and stays.
    auto draft = f.draft ("question");
    draft.log = false;
    draft.preset = false;
    draft.page = juce::var ("not an object");
    draft.attachments = nullptr;
    const auto entries = entriesOf (ProblemReport::buildPackage (*f.processor, draft));
    // Crash files come newest first by the date in their names, with the trace after its text
    // file. Modification times can't be the order: the 2023 file has only just been written and
    // still comes last.
    EXPECT_EQ (namesOf (entries),
               juce::StringArray ({ "report.txt", "central.json", "crash-20240102-030406-9.txt",
                                    "crash-20240102-030406-9.trace", "crash-20231231-000000-8.txt",
                                    "Interface.settings" }));
    // The entry carries the crash file's own modification time and not the time of packaging.
    EXPECT_EQ (entries[2].time, crashTime);
    EXPECT_EQ (entries[3].text, "frames");

    const auto central = juce::JSON::parse (entries[1].text);
    // "question" is not kept as a kind. The draft still asks to share, but that only counts for an
    // idea, and without a page object the language falls back to "en".
    EXPECT_EQ (central["kind"].toString(), "problem");
    EXPECT_FALSE ((bool) central["share"]);
    EXPECT_EQ (central["lang"].toString(), "en");
    EXPECT_EQ ((int) central["attachments"], 0);

    const auto report = entries[0].text;
    EXPECT_TRUE (report.startsWith ("Orvo problem report\nTime:     "));
    EXPECT_FALSE (report.contains ("Share:"));
    EXPECT_TRUE (report.contains ("\n\nWhat happened:\nit hums\n\n"));
    // With no page object the section is left out altogether, heading included.
    EXPECT_FALSE (report.contains ("Interface:"));
    EXPECT_TRUE (report.endsWith ("\nIncluded: report.txt, Interface.settings, crash reports\n"));

    // Nothing typed.
    draft.text = " \n ";
    // Text of nothing but white space counts as nothing typed. The report is built directly here,
    // as no zip is needed to check its wording.
    EXPECT_TRUE (ProblemReport::reportText (*f.processor, draft).contains ("What happened:\n(nothing typed)\n\n"));
}
