#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// One HTTP exchange on the calling thread through JUCE's libcurl stream, which
// another thread can cut short. libcurl checks certificates against the
// system's store; nothing here turns that off.
//
// JUCE's time-out is only libcurl's connect time-out plus "under 100 bytes/s
// for that long"; there is no limit on the whole exchange. So every read is
// bounded in bytes, and owners cancel before they wait for the thread.
class HttpFetch
{
public:
    struct Request
    {
        juce::URL url;                  // a body goes in with withPOSTData
        bool post = false;              // parameters and body in the POST data
        juce::String headers;           // header lines joined by "\r\n"
        int connectionTimeoutMs = 0;    // 0: JUCE's default
        juce::int64 maxBytes = 65536;   // reading stops after this many bytes
        // Told the body's size so far after each chunk (the fetching thread).
        std::function<void (juce::int64 received)> progress;
    };

    struct Reply
    {
        bool answered = false;          // a stream came back: a body may follow
        int status = 0;                 // 0 when no answer came or it was cut short
        juce::int64 totalLength = -1;   // the announced length, -1 when unknown
        juce::MemoryBlock body;         // at most maxBytes
        bool complete = false;          // the body ended by itself within maxBytes
    };

    // Runs the exchange; returns at once (status 0) after cancel().
    Reply fetch (const Request& request);

    // Any thread: the running exchange ends soon (libcurl's loop wakes within
    // about a second) and every later fetch returns at once.
    void cancel();
    bool isCancelled() const;

private:
    juce::CriticalSection lock;
    juce::WebInputStream* current = nullptr; // under lock; lives on the fetching thread
    bool cancelled = false;                  // under lock
};
