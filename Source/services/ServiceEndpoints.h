#pragma once

#include <juce_core/juce_core.h>

// The maker's addresses. Each is an "Interface.settings" key with a built-in
// default, read whenever it is asked for, so a changed setting applies to the
// next request. An empty value means not configured: nothing is tried.
struct ServiceEndpoints
{
    struct Setting
    {
        const char* key;
        const char* builtIn;
    };

    static constexpr Setting centralRootSetting { "endpointCentral", "https://www.lodestar21.com" };
    static constexpr Setting staticHostSetting { "endpointStatic", "https://static.lodestar21.com" };
    static constexpr Setting webHostSetting { "endpointWeb", "https://www.lodestar21.com" };
    static constexpr Setting stunServerSetting { "endpointStun", "stun:stun.lodestar21.com:3478" };
    static constexpr Setting feedbackMailSetting { "endpointMail", "feedback@lodestar21.com" };

    // The setting's value, trimmed; the built-in default when the key is absent.
    static juce::String read (const Setting& setting);

    // The central service's root without a trailing "/". Packages and ticket
    // keys go over HTTPS only: anything but "https://" counts as not
    // configured, except "http://" to 127.0.0.1 or localhost.
    static juce::String centralRoot();

    // centralRoot() + "/central", the base of every central request and of
    // the relay's address; "" when not configured.
    static juce::String centralBase();

    // Roots without a trailing "/".
    static juce::String staticHost();
    static juce::String webHost();

    static juce::String stunServer();
    static juce::String feedbackMail();

    // True for "https://...", and for "http://" to 127.0.0.1 or localhost
    // (any port); the scheme in any case.
    static bool isSecureOrLoopback (const juce::String& root);
};
