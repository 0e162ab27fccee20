/*
 * Fetches language packs, checks them against the signing key, stores them on disk and serves
 * their files from memory. An automatic refresh (begin) and a request for one language (fetch)
 * both go through start, whose thread hands its results to installDownloaded and from there to
 * install. What is on disk is checked again when it is loaded, then kept in cache. The lock guards
 * cache and the swap of files; loadInstalled and listInstalled expect their caller to hold it.
 */
#include "services/LangPacks.h"

#include "foundation/Utf8Text.h"

#include "foundation/ProgramVersion.h"
#include "foundation/UiSettings.h"
#include "presets/TextFile.h"
#include "services/DailyMarker.h"
#include "services/ServiceEndpoints.h"

namespace
{
// The maker's public signing key: the 3072-bit modulus (768 hex digits) of
// the key that signs the published manifests, exponent 65537. It stays built
// in: a setting would let whatever can write the settings file choose what
// the program trusts. Empty until the maker supplies it: no pack is fetched.
constexpr const char* makerModulusHex = "";

juce::var object()
{
    return juce::var (new juce::DynamicObject());
}

// Gives an empty var for anything that is not an object, so lookups in unchecked JSON need no test
// of their own.
juce::var property (const juce::var& value, const juce::String& name)
{
    if (auto* dynamic = value.getDynamicObject())
        return dynamic->getProperty (juce::Identifier (name));
    return {};
}

bool isPlainObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}
} // namespace

// The base addresses go in as a function and are asked for at each use, so a changed host takes
// effect without building the object anew.
LangPacks::Config LangPacks::programConfig()
{
    return { programVersionText, signingKey(), &LangPacks::baseUrls, folder() };
}

LangPacks::LangPacks (Config c) : config (std::move (c)) {}

LangPacks::~LangPacks()
{
    // The request holds a pointer to progress, so it goes before the members do. Clearing the
    // master reference then makes results still on their way find a null pointer and do nothing.
    request.reset();
    masterReference.clear();
}

//==============================================================================
void LangPacks::begin (std::function<void()> changed)
{
    // Each reason not to start ends quietly here, without a result or a callback, since nobody
    // asked for this run.
    if (busy.isNotEmpty() || config.modulusHex.isEmpty())
        return;
    const auto bases = config.bases();
    if (bases.isEmpty())
        return;

    juce::StringArray outdated;
    {
        const juce::ScopedLock sl (lock);
        // A pack is outdated when its version differs from the program's, newer or older alike.
        for (const auto& id : listInstalled())
            if (loadInstalled (id).version != config.version)
                outdated.add (id);
    }
    if (outdated.isEmpty())
        return;

    // The version is part of the name, so after a program update the first try need not wait for
    // yesterday's marker to age.
    const auto marker = config.folder.getChildFile ("tried-" + config.version);
    if (DailyMarker::isFresh (marker))
        return;
    // Written before the download starts, so a failed or interrupted try uses up the day as well.
    DailyMarker::write (marker);

    start (outdated, bases, std::move (changed), false);
}

// Refusals are reported through setResult and done. The exception is a call while another explicit
// fetch runs: it returns without calling done, and the running one goes on.
void LangPacks::fetch (const juce::String& id, std::function<void()> done)
{
    if (! isValidId (id) || isBuiltIn (id))
        return setResult (id, "bad", done);
    if (busy.isNotEmpty())
        return;
    if (config.modulusHex.isEmpty())
        return setResult (id, "nokey", done);
    const auto bases = config.bases();
    if (bases.isEmpty())
        return setResult (id, "offline", done);

    start ({ id }, bases, std::move (done), true);
}

// Replaces any earlier request. An explicit run shows its language in busy; a background run
// leaves busy empty, so a fetch by the user may take its place.
void LangPacks::start (const juce::StringArray& ids, const juce::StringArray& bases, std::function<void()> done,
                       bool isExplicit)
{
    request.reset();
    busy = isExplicit ? ids[0] : juce::String();
    progress = 0.0f;

    // Ties the results to this run. Suppose a refresh is run 1 and a fetch then starts run 2: late
    // results of run 1 carry 1, do not match generation, and leave the busy mark of run 2 alone.
    const int started = ++generation;
    juce::WeakReference<LangPacks> weak (this);
    auto results = [weak, done = std::move (done), isExplicit, started] (std::vector<Request::Got> got)
    {
        if (auto* self = weak.get())
            self->installDownloaded (got, done, isExplicit, started);
    };

    request = std::make_unique<Request> (ids, bases, config.version, config.modulusHex, &progress, std::move (results));
    request->startThread();
}

void LangPacks::installDownloaded (const std::vector<Request::Got>& results, const std::function<void()>& done,
                                   bool isExplicit, int started)
{
    if (started == generation)
        busy.clear();

    for (const auto& got : results)
    {
        auto outcome = got.outcome;
        // The download's word is not enough: a pack that fails the checks or cannot be written
        // turns "ok" into "bad". Background failures stay silent, and done runs once for each pack
        // that did install.
        if (outcome == "ok" && ! install (got.id, got.manifestText, got.pack))
            outcome = "bad";

        if (isExplicit)
            setResult (got.id, outcome, done);
        else if (outcome == "ok" && done)
            done();
    }
}

bool LangPacks::install (const juce::String& id, const juce::String& manifestText, const juce::MemoryBlock& pack)
{
    // Checked as it will be stored (CR LF line ends), so that what installs
    // also loads again.
    const auto stored = textFileBytes (manifestText);
    const auto storedText = decodeUtf8Strictly (stored.getData(), stored.getSize());
    if (! storedText || ! isValidId (id) || isBuiltIn (id))
        return false;
    const auto document = parseManifest (*storedText, config.modulusHex, exponentHex);
    // readPack must yield a plain object for this id; any other value counts as a refusal, and
    // nothing has been written yet.
    if (! isPlainObject (readPack (pack, document, id)))
        return false;

    const auto dir = config.folder.getChildFile (id);
    if (! dir.createDirectory())
        return false;
    // Both files are first written in full under temporary names, so a failed write leaves the
    // installed pair as it was.
    const auto packNew = dir.getChildFile ("pack.bin.new");
    const auto manifestNew = dir.getChildFile ("manifest.json.new");
    if (! writeDataFile (packNew, pack) || ! writeDataFile (manifestNew, stored))
        return false;

    // Pack and manifest belong together, so both moves happen under the lock that loadInstalled's
    // callers hold; a load in between would pair a new pack with an old manifest. The cache entry
    // goes too, so the next load reads the disk.
    const juce::ScopedLock sl (lock);
    cache.erase (id);
    return packNew.moveFileTo (dir.getChildFile ("pack.bin")) && manifestNew.moveFileTo (dir.getChildFile ("manifest.json"));
}

void LangPacks::setResult (const juce::String& id, const juce::String& outcome, const std::function<void()>& done)
{
    lastCode = id;
    lastResult = outcome;
    // Lets a reader of state tell a repeated outcome from an old one: two "bad" results for the
    // same id differ just in this number. It is raised before done runs, so the callback sees the
    // new values.
    ++serial;
    if (done)
        done();
}

//==============================================================================
juce::var LangPacks::state()
{
    auto result = object();
    auto* out = result.getDynamicObject();
    out->setProperty ("version", config.version);

    juce::Array<juce::var> builtIn;
    for (const auto* id : builtInIds)
        builtIn.add (juce::String (id));
    out->setProperty ("builtIn", builtIn);
    out->setProperty ("canFetch", config.modulusHex.isNotEmpty() && ! config.bases().isEmpty());

    auto installed = object();
    {
        // Held for the whole loop because version refers into cache, where install may erase the
        // entry.
        const juce::ScopedLock sl (lock);
        for (const auto& id : listInstalled())
        {
            auto entry = object();
            const auto& version = loadInstalled (id).version;
            entry.getDynamicObject()->setProperty ("version", version);
            entry.getDynamicObject()->setProperty ("current", version == config.version);
            installed.getDynamicObject()->setProperty (juce::Identifier (id), entry);
        }
    }
    out->setProperty ("installed", installed);
    out->setProperty ("busy", busy);
    out->setProperty ("progress", (double) progress.load());

    auto last = object();
    last.getDynamicObject()->setProperty ("code", lastCode);
    last.getDynamicObject()->setProperty ("result", lastResult);
    last.getDynamicObject()->setProperty ("serial", serial);
    out->setProperty ("last", last);
    return result;
}

// Accepts exactly "lang/<id>/<name>"; a leading slash makes a fourth, empty part and is refused.
// The text comes out of the checked pack in memory, so the path never turns into a file name
// beyond the id's folder.
std::optional<juce::MemoryBlock> LangPacks::findResource (const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens (path, "/", "");
    if (parts.size() != 3 || parts[0] != "lang" || ! isValidId (parts[1]) || isBuiltIn (parts[1])
        || ! isValidResourceName (parts[2]))
        return std::nullopt;

    const juce::ScopedLock sl (lock);
    const auto text = property (loadInstalled (parts[1]).files, parts[2]);
    if (! text.isString())
        return std::nullopt;
    const auto utf8 = text.toString().toUTF8();
    // sizeInBytes counts the terminating zero, which is no part of the resource: "Hi" has 3 bytes
    // there and gives 2.
    return juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1);
}

// Failed loads are cached too, as an entry without files, so a broken folder is read once and not
// at every call until install erases the entry. The reference points into cache and is good while
// the lock is held.
const LangPacks::InstalledPack& LangPacks::loadInstalled (const juce::String& id)
{
    if (auto found = cache.find (id); found != cache.end())
        return found->second;

    InstalledPack loaded;
    const auto dir = config.folder.getChildFile (id);
    const auto manifestFile = dir.getChildFile ("manifest.json");
    const auto packFile = dir.getChildFile ("pack.bin");
    juce::MemoryBlock manifestBytes, pack;
    // Sizes are tested before reading, so an oversized file never gets into memory. A missing file
    // has size 0, passes that test and fails at loading.
    if (manifestFile.getSize() <= manifestLimit && packFile.getSize() <= packLimit
        && manifestFile.loadFileAsData (manifestBytes) && packFile.loadFileAsData (pack))
    {
        if (const auto text = decodeUtf8Strictly (manifestBytes.getData(), manifestBytes.getSize()))
        {
            const auto document = parseManifest (*text, config.modulusHex, exponentHex);
            auto files = readPack (pack, document, id);
            if (isPlainObject (files))
                loaded = { property (document, "version").toString(), files };
        }
    }
    return cache.emplace (id, std::move (loaded)).first->second;
}

juce::StringArray LangPacks::listInstalled()
{
    juce::StringArray ids;
    for (const auto& dir : config.folder.findChildFiles (juce::File::findDirectories, false, "*",
                                                         juce::File::FollowSymlinks::no))
    {
        // Folders with other names, built-in languages and packs that fail their checks are passed
        // over, so each id returned has usable files.
        const auto id = dir.getFileName();
        if (isValidId (id) && ! isBuiltIn (id) && isPlainObject (loadInstalled (id).files))
            ids.add (id);
    }
    // The folder's own order is arbitrary.
    ids.sort (false);
    return ids;
}

//==============================================================================
juce::File LangPacks::folder()
{
    return UiSettings::options().getDefaultFile().getParentDirectory().getChildFile ("Languages");
}

juce::StringArray LangPacks::baseUrls()
{
    juce::StringArray bases;
    // The static host comes before the web host in the list given to the request. A host that is
    // not set is left out; with neither, begin does nothing and fetch reports "offline".
    for (const auto& host : { ServiceEndpoints::staticHost(), ServiceEndpoints::webHost() })
        if (host.isNotEmpty())
            bases.add (host + "/lang/");
    return bases;
}

juce::String LangPacks::signingKey()
{
    return makerModulusHex;
}
