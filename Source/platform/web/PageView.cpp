/*
 * Runs a separate program that draws the page and embeds its window in this component. Repeated
 * calls to update drive it: once on screen it creates the XEmbed host, then starts the helper when
 * that host has a window, and later sends visibility changes as text lines over a socket pair. A
 * helper that ended is noticed by polling waitpid, in update or after a failed send, and update
 * may then start another. While control is 0 or more, a helper was started and has not yet been
 * seen to end.
 */
#include "platform/web/PageView.h"

#include "foundation/FileLog.h"
#include "platform/SpawnAttributes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform
{
namespace
{
constexpr const char* helperName = "orvo-pageview";
// A helper that dies is started again this many times in all.
constexpr int maxStarts = 3;
constexpr int endWaitMs = 3000;

// Compares the whole name before the first "=", so a longer name that merely begins like a listed
// one is kept. GDK_BACKEND is listed because helperEnvironment appends its own value, and the name
// must not occur twice.
bool dropFromHelper (const std::string& entry)
{
    static constexpr const char* dropped[] = {
        "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
        "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",     "WEBKIT_INSPECTOR_SERVER",
        "WEBKIT_INSPECTOR_HTTP_SERVER",          "GDK_BACKEND",
    };

    const auto name = entry.substr (0, entry.find ('='));
    for (auto* d : dropped)
        if (name == d)
            return true;

    return false;
}
} // namespace

PageView::PageView (const juce::File& profileFolder) : profile (profileFolder)
{
    setOpaque (true);
}

PageView::~PageView()
{
    embed.reset();
    stopHelper();
}

juce::File PageView::helperProgram()
{
    // JUCE finds the module through the address of its own code, so in a
    // plug-in this is the shared library inside the bundle.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (helperName);
}

std::vector<std::string> PageView::helperEnvironment (const char* const* env)
{
    std::vector<std::string> result;
    for (auto* e = env; e != nullptr && *e != nullptr; ++e)
    {
        std::string entry (*e);
        if (entry.find ('=') != std::string::npos && ! dropFromHelper (entry))
            result.push_back (std::move (entry));
    }
    // The plug lives in an X11 window, whatever GTK would pick by itself.
    result.emplace_back ("GDK_BACKEND=x11");
    return result;
}

void PageView::load (const juce::String& url)
{
    address = url;
    if (control >= 0)
        tell ("load " + address);
}

void PageView::update (bool pageVisible)
{
    checkHelperAlive();

    if (embed == nullptr && isShowing())
    {
        embed = std::make_unique<juce::XEmbedComponent> (true, false);
        addAndMakeVisible (*embed);
        embed->setBounds (getLocalBounds());
    }

    // checkHelperAlive has run above, so a helper found dead there can be replaced in this same
    // call.
    if (embed != nullptr && helper == 0 && starts < maxStarts && embed->getPeer() != nullptr)
        startHelper();

    if (control >= 0 && pageVisible != toldVisible)
    {
        toldVisible = pageVisible;
        tell (pageVisible ? "show" : "hide");
    }
}

void PageView::resized()
{
    if (embed != nullptr)
    {
        embed->setBounds (getLocalBounds());
        embed->updateEmbeddedBounds();
    }
}

bool PageView::startHelper()
{
    const auto program = helperProgram();
    if (! program.existsAsFile())
    {
        if (! reportedMissing)
            FileLog::shared().write ("editor", "the page view program " + program.getFullPathName() + " is missing");
        reportedMissing = true;
        // Uses up the starts, so update stops calling this.
        starts = maxStarts;
        return false;
    }

    // Having no window yet is not counted as a start; a later update tries again.
    const auto window = embed->getHostWindowID();
    if (window == 0)
        return false;

    // Close-on-exec keeps both ends out of other programs this process runs: a stray copy of
    // ends[0] would hold the helper's input open after control is closed. The dup2 below puts a
    // copy without that flag on descriptor 0.
    int ends[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;

    const std::vector<std::string> arguments { program.getFullPathName().toStdString(), "--plug",
                                               std::to_string (window), "--profile",
                                               profile.getFullPathName().toStdString() };
    const auto environment = helperEnvironment (environ);

    // These hold bare pointers into arguments and environment, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    const SpawnAttributes attributes;
    pid_t pid = 0;
    const int failed = posix_spawn (&pid, argv[0], &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (ends[1]);
    // Failed spawns count too, so three failures end the attempts.
    ++starts;

    if (failed != 0)
    {
        ::close (ends[0]);
        FileLog::shared().write ("editor", "the page view program did not start (" + juce::String (strerror (failed)) + ")");
        return false;
    }

    helper = pid;
    control = ends[0];
    fcntl (control, F_SETFL, fcntl (control, F_GETFL) | O_NONBLOCK);
    // A new helper is taken to be showing its page, so update sends "hide" right after this when
    // the page is hidden.
    toldVisible = true;
    if (address.isNotEmpty())
        tell ("load " + address);
    return true;
}

// Needs an open control. It may find the helper gone and set control to -1, so test control again
// before another send.
void PageView::tell (const juce::String& line)
{
    const auto text = (line + "\n").toStdString();
    // A gone helper must not raise SIGPIPE in the host.
    if (::send (control, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t) text.size())
        checkHelperAlive();
}

void PageView::checkHelperAlive()
{
    if (helper == 0)
        return;

    int status = 0;
    // 0 means still running. An error such as ECHILD counts as ended, since no child is left to
    // wait for.
    const auto r = waitpid (helper, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return;

    // Ended by itself (or reaped by a host's own handler).
    FileLog::shared().write ("editor", "the page view program ended");
    ::close (control);
    control = -1;
    helper = 0;
}

void PageView::stopHelper()
{
    if (control >= 0)
        ::close (control);
    control = -1;

    if (helper == 0)
        return;

    // The closed control has ended the helper's input. It now gets up to 600 polls of 5 ms, about
    // 3 seconds, during which the calling thread is blocked.
    for (int waited = 0; waited < endWaitMs; waited += 5)
    {
        const auto r = waitpid (helper, nullptr, WNOHANG);
        if (r != 0 && ! (r < 0 && errno == EINTR))
        {
            helper = 0;
            return;
        }
        usleep (5000);
    }

    kill (helper, SIGKILL);
    // Collects the killed process, which would otherwise stay behind as a zombie.
    while (waitpid (helper, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    helper = 0;
}
} // namespace Platform
