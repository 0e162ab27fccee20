// The crash files a report collects, and where they go once reported.

#include "foundation/FileLog.h"

#include "foundation/FilePrefix.h"

namespace
{
constexpr int crashTextLimit = 65536;
constexpr int seenKept = 10;

// A crash file is our own plain text of a few kilobytes; 4 bytes per
// character is the most its cut can need.
constexpr size_t crashReadLimit = 4 * (size_t) crashTextLimit;

// Plain files only: a link in the log folder is not ours to report or move.
juce::Array<juce::File> plainFilesNewestFirst (const juce::File& folder, const juce::String& pattern)
{
    juce::Array<juce::File> found;
    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (! file.isSymbolicLink())
            found.add (file);

    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compare (b.getFileName()) > 0;
    });
    return found;
}
} // namespace

juce::Array<juce::File> FileLog::crashFiles() const
{
    return plainFilesNewestFirst (folder, "crash-*.txt");
}

juce::Array<juce::File> FileLog::crashAndTraceFiles() const
{
    juce::Array<juce::File> files;
    for (auto& crash : crashFiles())
    {
        files.add (crash);
        const auto trace = crash.withFileExtension ("trace");
        if (trace.existsAsFile() && ! trace.isSymbolicLink())
            files.add (trace);
    }
    return files;
}

juce::String FileLog::crashText() const
{
    juce::String text;
    for (auto& crash : crashFiles())
    {
        if (text.length() > crashTextLimit)
            break;
        text << "==== " << crash.getFileName() << " ====\n"
             << readFilePrefixText (crash, crashReadLimit).substring (0, crashTextLimit) << "\n";
    }
    return text;
}

void FileLog::markCrashFilesSeen() const
{
    const auto seen = folder.getChildFile ("seen");
    if (seen.isSymbolicLink() || ! seen.createDirectory() || ! seen.isDirectory())
        return;

    for (auto& file : crashAndTraceFiles())
        file.moveFileTo (seen.getChildFile (file.getFileName()));

    const auto kept = plainFilesNewestFirst (seen, "crash-*");
    for (int i = seenKept; i < kept.size(); ++i)
        kept[i].deleteFile();
}
