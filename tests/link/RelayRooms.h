#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo::test
{
// A stand-in for the relay on 127.0.0.1: WebSocket members meet in rooms by
// the key of their join request; the host is member 1, joiners get 2, 3, ...
// Binary frames go to their recipient byte's member (0: every other member
// of the room) with the sender's id put in front, in order per sender. The
// room's members hear "peers" whenever it changes, the host "joined" and
// "left". The test can refuse upgrades, answer joins with an error word,
// speak to a member as the relay or as another member, and close members.
class RelayRooms
{
public:
    RelayRooms();
    ~RelayRooms();

    // The central root that makes the relay address point here.
    juce::String centralRoot() const;

    // The next count upgrades are answered with that HTTP status.
    void refuseUpgrades (int status, int count = 1);
    // The next count join requests of that role ("host" or "join") get
    // {"error": word}; an empty word sends no reply at all.
    void refuseJoins (const std::string& role, const std::string& word, int count = 1);

    struct Member
    {
        int id = 0;
        std::string role, room, token;
        std::string joinRequest;
        bool open = false;
        int closeCode = 0; // the client's close status once it left
        std::vector<std::string> texts;  // text frames it sent, after the join request
        std::vector<std::string> frames; // binary frames it sent, as sent
    };
    // Every member that joined, in joining order (including those gone).
    std::vector<Member> members() const;
    int upgrades() const;
    int joinRequests() const;
    // Signalling texts ({"signal": to, "data": ...}) reach their member
    // unless this is off.
    void passSignals (bool pass);
    // Every join request's text, refused ones included.
    std::vector<std::string> requestsSeen() const;

    // As the relay: a text or a binary frame to the open member with that id
    // (of the latest room).
    void sendText (int id, const std::string& text);
    void sendBinary (int id, const std::string& bytes);
    // Ends the member's connection with that close status.
    void close (int id, int code);

    // Waits (running nothing else) until the condition over the members holds.
    bool waitFor (const std::function<bool (const std::vector<Member>&)>& condition, int timeoutMs = 5000) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The chunk records of one message as the relay carries them.
std::string chunked (const std::string& message);
// The messages of a run of binary frames of one sender, reassembled (each
// frame without its first byte); frames that do not parse end the list.
std::vector<std::string> messagesOf (const std::vector<std::string>& frames);
} // namespace orvo::test
