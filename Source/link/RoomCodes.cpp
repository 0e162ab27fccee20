/*
 * Makes room codes, cleans up typed ones and turns a code into its room key. deriveRoomKey does
 * not normalise, so typed text has to pass through normaliseInviteCode first to give the host's
 * key.
 */
#include "link/RoomCodes.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sys/random.h>

namespace
{
// Fills bytes from the kernel's generator. The code is a secret, so a clock-seeded
// generator won't do; /dev/urandom and std::random_device are only fallbacks.
void fillFromSystem (unsigned char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count)
    {
        const auto got = getrandom (bytes + done, count - done, 0);
        // A partial result is kept and the rest asked for again, as after an interrupting signal;
        // other errors lead to the fallbacks.
        if (got > 0)
            done += (size_t) got;
        else if (got < 0 && errno != EINTR)
            break;
    }
    if (done == count)
        return;

    std::ifstream urandom ("/dev/urandom", std::ios::binary);
    if (urandom.read (reinterpret_cast<char*> (bytes), (std::streamsize) count))
        return;

    std::random_device device;
    for (size_t i = 0; i < count; ++i)
        bytes[i] = (unsigned char) device();
}

bool inAlphabet (juce::juce_wchar c)
{
    // The range check comes before the cast, which would otherwise fold U+0141 into "A" (0x41).
    return c < 128 && roomCodeAlphabet.find ((char) c) != std::string_view::npos;
}
} // namespace

juce::String newRoomCode()
{
    unsigned char bytes[roomCodeLength];
    fillFromSystem (bytes, sizeof (bytes));

    juce::String code;
    // 256 is a multiple of the 32 letters, so the remainder favours none of them.
    for (auto b : bytes)
        code << juce::String::charToString ((juce::juce_wchar) roomCodeAlphabet[b % roomCodeAlphabet.size()]);
    return code;
}

juce::String normaliseInviteCode (const juce::String& text)
{
    juce::String code;
    for (auto c : text.toUpperCase())
    {
        if (c == ' ' || c == '-' || c == '.' || c == '\t')
            continue;
        // A seventh letter rejects the text instead of being cut off.
        if (! inAlphabet (c) || code.length() == roomCodeLength)
            return {};
        code << juce::String::charToString (c);
    }
    return code.length() == roomCodeLength ? code : juce::String();
}

juce::String deriveRoomKey (const juce::String& roomCode)
{
    const auto text = juce::String (roomKeyPrefix.data(), roomKeyPrefix.size()) + roomCode;
    auto digest = juce::SHA256 (text.toUTF8()).getRawData();
    // Starts at 1 because the hash above was the first; another count would give different keys.
    for (int round = 1; round < 100000; ++round)
        digest = juce::SHA256 (digest).getRawData();
    return juce::String::toHexString (digest.getData(), (int) digest.getSize(), 0).toLowerCase();
}
