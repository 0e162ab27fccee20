#include "foundation/PrivatePropertiesFile.h"

#include "foundation/FileLog.h"
#include "foundation/XmlGuard.h"
#include "platform/UserPlaces.h"

#include <cstring>
#include <sys/stat.h>

namespace
{
// Far above anything the settings hold; a bigger file is not read at all.
constexpr juce::int64 maxFileSize = 4 * 1024 * 1024;

bool isSafeToRead (const juce::File& file)
{
    const auto size = file.getSize();
    if (size == 0)
        return true;
    if (size > maxFileSize)
        return false;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return true; // JUCE cannot read it either

    // JUCE's reader drops a UTF-8 byte-order mark.
    const auto* data = static_cast<const char*> (bytes.getData());
    const size_t skip = bytes.getSize() >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    return isSafeXml (data + skip, bytes.getSize() - skip);
}

// JUCE parses the file while the object is being made, so a file that
// isSafeXml refuses (one that would hang or crash every start) is moved
// aside first, keeping it for a look; the settings then start empty.
const juce::PropertiesFile::Options& setAsideIfUnsafe (const juce::PropertiesFile::Options& options)
{
    const auto file = options.getDefaultFile();

    if (file.existsAsFile() && ! isSafeToRead (file))
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
        const bool moved = file.moveFileTo (aside);
        FileLog::shared().write ("app", "settings file " + file.getFileName() + " is damaged; "
                                            + (moved ? "moved to " + aside.getFileName() : juce::String ("not moved")));
    }

    return options;
}
} // namespace

PrivatePropertiesFile::PrivatePropertiesFile (const Options& options)
    : juce::PropertiesFile (setAsideIfUnsafe (options))
{
    dropUnsafeValues();
    tightenFile();
}

PrivatePropertiesFile::~PrivatePropertiesFile()
{
    saveIfNeeded();
}

bool PrivatePropertiesFile::save()
{
    const juce::ScopedLock sl (getLock());
    dropUnsafeValues();
    makeFolder();
    const bool saved = juce::PropertiesFile::save();
    tightenFile();
    return saved;
}

bool PrivatePropertiesFile::saveIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    return ! needsToBeSaved() || save();
}

void PrivatePropertiesFile::timerCallback()
{
    saveIfNeeded();
}

void PrivatePropertiesFile::dropUnsafeValues()
{
    const juce::ScopedLock sl (getLock());
    auto& values = getAllProperties();

    for (int i = values.size(); --i >= 0;)
    {
        const auto value = values.getAllValues()[i];
        if (value.trimStart().startsWithChar ('<') && ! isSafeXml (value))
        {
            const auto key = values.getAllKeys()[i];
            FileLog::shared().write ("app", "setting \"" + key.substring (0, 64) + "\" dropped: not safe to store");
            values.remove (i);
        }
    }
}

void PrivatePropertiesFile::makeFolder() const
{
    const auto folder = getFile().getParentDirectory();
    if (! folder.isDirectory())
        Platform::makePrivateFolder (folder, false);
}

void PrivatePropertiesFile::tightenFile() const
{
    const auto path = getFile().getFullPathName();
    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & 0077) != 0)
        ::chmod (path.toRawUTF8(), S_IRUSR | S_IWUSR);
}
