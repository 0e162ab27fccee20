#pragma once

// Records takes: played MIDI, parameter moves and session audio. The
// processor creates it on first use; children record into their parent's.
class SessionRecorder
{
public:
    SessionRecorder() = default;

    // Deletes the recordings that earlier processes left behind, once per
    // process; later calls return 0 at once. The standalone program keeps an
    // unsaved take that can still be recovered. Returns the files removed.
    static int removeLeftovers (bool standalone);

    SessionRecorder (const SessionRecorder&) = delete;
    SessionRecorder& operator= (const SessionRecorder&) = delete;
};
