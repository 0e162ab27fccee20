// orvo-pageview: shows Orvo's page in WebKit2GTK inside the editor's window.
//
//   orvo-pageview --plug <X window id> --profile <folder>
//
// Standard input carries one command a line: "load <address>", "show",
// "hide". The first address fixes the one origin the view may show; links
// elsewhere go to the desktop's browser (http, https, mailto) or nowhere.
// The program ends when standard input ends: the editor closed it, or the
// program that started it is gone.

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
constexpr std::size_t maxLineBytes = 64 * 1024;
constexpr std::size_t maxOutsideAddressBytes = 4096;
// Counted over the life of the program; a new "load" does not reset it.
constexpr int maxReloadsAfterCrash = 3;

// The state shared by the GTK and WebKit callbacks, which get its address as their data pointer.
// It lives in main() and must stay in place until gtk_main() has returned.
struct Viewer
{
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Empty until a "load" brings a loopback address; never changed after that.
    std::string origin;
    // The command line read so far; it may span several reads.
    std::string input;
    bool skippingLongLine = false;
    int reloads = 0;
};

// "http://127.0.0.1:<port>" for an address of that form, else "".
std::string loopbackOrigin (const char* address)
{
    // Compares parsed parts rather than a text prefix, so user info or a longer host name cannot
    // pass for the loopback host. An address on port 8080 gives the same origin whatever its path
    // or query.
    GUri* uri = g_uri_parse (address, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return {};

    std::string origin;
    const char* scheme = g_uri_get_scheme (uri);
    const char* host = g_uri_get_host (uri);
    const int port = g_uri_get_port (uri);
    // The port is -1 when the address names none, so it has to be written out, even for port 80.
    if (scheme != nullptr && host != nullptr && std::strcmp (scheme, "http") == 0
        && std::strcmp (host, "127.0.0.1") == 0 && port > 0 && g_uri_get_userinfo (uri) == nullptr)
        origin = "http://127.0.0.1:" + std::to_string (port);

    // scheme and host point into uri, so it is released after their last use.
    g_uri_unref (uri);
    return origin;
}

bool isOwnOrigin (const Viewer& viewer, const char* address)
{
    // loopbackOrigin gives "" for foreign addresses. Without the empty check they would equal an
    // origin that is not set yet and count as the own one.
    return ! viewer.origin.empty() && loopbackOrigin (address) == viewer.origin;
}

// Hands a link to the desktop's opener as one argument, without a shell.
void openOutside (const char* address)
{
    if (address == nullptr || std::strlen (address) > maxOutsideAddressBytes)
        return;

    char* scheme = g_uri_parse_scheme (address);
    const bool allowed = scheme != nullptr
                         && (std::strcmp (scheme, "http") == 0 || std::strcmp (scheme, "https") == 0
                             || std::strcmp (scheme, "mailto") == 0);
    g_free (scheme);
    if (! allowed)
        return;

    gchar* argv[] = { const_cast<gchar*> ("xdg-open"), const_cast<gchar*> (address), nullptr };
    GError* error = nullptr;
    // The null streams keep the opener from taking commands off this program's standard input or
    // writing to its output.
    const auto flags = (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL
                                      | G_SPAWN_STDERR_TO_DEV_NULL);
    // A failed start is dropped silently, but the error still has to be freed.
    if (! g_spawn_async (nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error))
        g_clear_error (&error);
}

// Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's
// default handling.
gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& viewer = *static_cast<Viewer*> (data);

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        // Whatever the view cannot show would become a download.
        if (! webkit_response_policy_decision_is_mime_type_supported (WEBKIT_RESPONSE_POLICY_DECISION (decision)))
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
        return FALSE;
    }

    // The types left are navigation and new-window actions, and both carry a navigation decision,
    // so the cast holds.
    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* address = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

    // A new-window request for the own origin does not match here. It is ignored below and not
    // sent to the desktop's browser either.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnOrigin (viewer, address))
    {
        webkit_policy_decision_use (decision);
        return TRUE;
    }

    // No new windows, and nothing but the own origin in this one; a link the
    // user followed may open in the desktop's browser.
    if (webkit_navigation_action_is_user_gesture (action) && ! isOwnOrigin (viewer, address))
        openOutside (address);

    webkit_policy_decision_ignore (decision);
    return TRUE;
}

gboolean denyPermission (WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny (request);
    return TRUE;
}

// Returning null refuses the new view, so a script's request for a window gets none.
GtkWidget* refuseWindow (WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void cancelDownload (WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel (download); }

// Keeps the editing entries of the context menu; drops the ones that open
// windows, save files or inspect the page.
gboolean trimContextMenu (WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // Removing an entry changes the menu's own list, so the loop walks a copy. It is a shallow
    // copy, and a removed item is not touched again.
    GList* items = g_list_copy (webkit_context_menu_get_items (menu));
    for (GList* i = items; i != nullptr; i = i->next)
    {
        auto* item = static_cast<WebKitContextMenuItem*> (i->data);
        switch (webkit_context_menu_item_get_stock_action (item))
        {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                break;
            // Separators and custom entries land here too, since their action is none of those
            // above.
            default:
                webkit_context_menu_remove (menu, item);
                break;
        }
    }
    g_list_free (items);
    // TRUE suppresses the menu, so one left with no entries does not pop up.
    return webkit_context_menu_get_n_items (menu) == 0;
}

void webProcessEnded (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data)
{
    auto& viewer = *static_cast<Viewer*> (data);
    // The count is compared before it goes up: ends one to three see 0, 1 and 2 and reload, the
    // fourth sees 3 and the view stays as it is.
    if (viewer.reloads++ < maxReloadsAfterCrash)
        webkit_web_view_reload (view);
}

// Carries out one line without its newline; an unknown command is ignored.
void runCommand (Viewer& viewer, const std::string& line)
{
    if (line.rfind ("load ", 0) == 0)
    {
        const auto address = line.substr (5);
        // An address that is not loopback leaves the origin empty, so a later "load" can still set
        // it. The origin must be set before loading, as decidePolicy checks the navigation against
        // it.
        if (viewer.origin.empty())
            viewer.origin = loopbackOrigin (address.c_str());
        if (isOwnOrigin (viewer, address.c_str()))
            webkit_web_view_load_uri (viewer.view, address.c_str());
    }
    else if (line == "show")
    {
        gtk_widget_show (GTK_WIDGET (viewer.view));
    }
    else if (line == "hide")
    {
        // An unmapped view makes the page's document.visibilityState "hidden".
        gtk_widget_hide (GTK_WIDGET (viewer.view));
    }
}

// Runs when standard input has data or is closed. It makes one read a call, so "show" may arrive
// as "sh" and "ow"; the part stays in viewer.input until its newline comes. Returning TRUE keeps
// the watch, FALSE removes it.
gboolean readInput (GIOChannel*, GIOCondition, gpointer data)
{
    auto& viewer = *static_cast<Viewer*> (data);
    char buffer[4096];
    const auto n = ::read (STDIN_FILENO, buffer, sizeof (buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return TRUE;
    // Zero is the end of input and a negative count a real error; both end the program, and an
    // unfinished line is dropped.
    if (n <= 0)
    {
        gtk_main_quit();
        return FALSE;
    }

    for (ssize_t i = 0; i < n; ++i)
    {
        const char c = buffer[i];
        if (c == '\n')
        {
            // A line of exactly maxLineBytes still runs. One byte more sets skippingLongLine, and
            // the whole line is discarded rather than run cut short.
            if (! viewer.skippingLongLine)
                runCommand (viewer, viewer.input);
            viewer.input.clear();
            viewer.skippingLongLine = false;
        }
        else if (viewer.input.size() < maxLineBytes)
        {
            viewer.input.push_back (c);
        }
        else
        {
            viewer.skippingLongLine = true;
        }
    }
    return TRUE;
}

// Creates the view with its storage under the profile folder and connects the handlers above. The
// view comes back with a floating reference, which the window takes over when main() adds it.
WebKitWebView* makeView (Viewer& viewer, const std::string& profile)
{
    const auto data = profile;
    const auto cache = profile + "/cache";
    auto* manager = webkit_website_data_manager_new ("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager (manager);
    // The context holds its own reference to the manager, as the view does to the context below,
    // so the local ones are given up.
    g_object_unref (manager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect (context, "download-started", G_CALLBACK (cancelDownload), nullptr);

    auto* view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_context (context));
    g_object_unref (context);

    auto* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_media_stream (settings, FALSE);
    webkit_settings_set_enable_webrtc (settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures (settings, FALSE);

    const GdkRGBA black { 0.0, 0.0, 0.0, 1.0 };
    webkit_web_view_set_background_color (view, &black);

    g_signal_connect (view, "decide-policy", G_CALLBACK (decidePolicy), &viewer);
    g_signal_connect (view, "permission-request", G_CALLBACK (denyPermission), nullptr);
    g_signal_connect (view, "create", G_CALLBACK (refuseWindow), nullptr);
    g_signal_connect (view, "context-menu", G_CALLBACK (trimContextMenu), nullptr);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (webProcessEnded), &viewer);
    return view;
}

void quitOnDestroy (GtkWidget*, gpointer) { gtk_main_quit(); }
} // namespace

int main (int argc, char** argv)
{
    unsigned long plug = 0;
    std::string profile;
    bool hasPlug = false;

    // Options are read in pairs. An unknown pair is skipped, a last option without a value is
    // ignored, and a repeated option takes its last value.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--plug")
        {
            char* end = nullptr;
            // strtoul reports overflow through errno alone and does not clear it on success.
            errno = 0;
            plug = std::strtoul (argv[i + 1], &end, 10);
            // Refuses an empty value and trailing characters such as "12x".
            hasPlug = errno == 0 && end != argv[i + 1] && *end == 0;
        }
        else if (option == "--profile")
        {
            profile = argv[i + 1];
        }
    }

    if (! hasPlug || profile.empty() || profile[0] != '/')
    {
        g_printerr ("usage: orvo-pageview --plug <window id> --profile <absolute folder>\n");
        return 2;
    }

    if (! gtk_init_check (&argc, &argv))
        return 1;

    Viewer viewer;
    // "--plug 0" opens an ordinary window of its own; hasPlug is what tells it from a missing
    // option.
    viewer.window = plug != 0 ? gtk_plug_new ((Window) plug) : gtk_window_new (GTK_WINDOW_TOPLEVEL);
    g_signal_connect (viewer.window, "destroy", G_CALLBACK (quitOnDestroy), nullptr);

    viewer.view = makeView (viewer, profile);
    gtk_container_add (GTK_CONTAINER (viewer.window), GTK_WIDGET (viewer.view));
    gtk_widget_show_all (viewer.window);

    auto* input = g_io_channel_unix_new (STDIN_FILENO);
    // The hang-up and error conditions wake readInput when the other end closes without sending
    // more, so that the program ends. The watch keeps its own reference to the channel.
    g_io_add_watch (input, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), readInput, &viewer);
    g_io_channel_unref (input);

    gtk_main();
    return 0;
}
