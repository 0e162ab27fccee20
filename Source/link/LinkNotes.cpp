// Notes between the players, the wheel hold, the panic and the release of a
// lost peer's notes.

#include "link/Link.h"

#include "link/LinkPeer.h"
#include "processor/LodestarProcessor.h"

namespace
{
constexpr int bendCentre = 8192;
constexpr int sustainController = 64;
constexpr int modWheelController = 1;
constexpr int slideController = 74;

// A complete channel message: a status below 0xF0, two bytes for program
// change and channel pressure, three for the rest, data bytes below 0x80.
bool isValidEvent (const uint8_t* event, int length) noexcept
{
    const int status = event[0];
    if (status < 0x80 || status > 0xef)
        return false;
    const int kind = status & 0xf0;
    const int wanted = kind == 0xc0 || kind == 0xd0 ? 2 : 3;
    if (length != wanted)
        return false;
    for (int i = 1; i < length; ++i)
        if (event[i] >= 0x80)
            return false;
    return true;
}

// What the peer holds after this event: keys, wheels away from the centre,
// pedals down. Only atomic exchanges and bit operations, so a release on
// another thread and this update never both keep a note.
void trackEvent (Link::Peer& peer, const uint8_t* event) noexcept
{
    const int kind = event[0] & 0xf0;
    const int channel = event[0] & 0x0f;
    const juce::uint32 bit = 1u << channel;

    if (kind == 0x90 && event[2] > 0)
        peer.heldNotes[event[1]].exchange ((uint8_t) (channel + 1));
    else if (kind == 0x90 || kind == 0x80)
        peer.heldNotes[event[1]].exchange (0);
    else if (kind == 0xe0)
    {
        if (((event[2] << 7) | event[1]) == bendCentre)
            peer.bendMask.fetch_and (~bit);
        else
            peer.bendMask.fetch_or (bit);
    }
    else if (kind == 0xb0 && event[1] == sustainController)
    {
        if (event[2] >= 64)
            peer.sustainMask.fetch_or (bit);
        else
            peer.sustainMask.fetch_and (~bit);
    }
}

void appendEvent (juce::MemoryBlock& message, uint8_t a, uint8_t b, uint8_t c)
{
    const uint8_t event[] = { 3, a, b, c };
    message.append (event, sizeof (event));
}
} // namespace

void Link::sendLocalNotes()
{
    LinkEventFifo::Slot slot;
    if (! outgoingNotes.pop (slot))
        return;

    juce::MemoryBlock message ("M", 1);
    do
    {
        message.append (&slot.length, 1);
        message.append (slot.bytes.data(), slot.length);
    } while (outgoingNotes.pop (slot));

    sendToPeers (message);
}

void Link::forEachNoteEvent (const juce::MemoryBlock& message, size_t start,
                             const std::function<void (const uint8_t*, int)>& take)
{
    const auto* bytes = static_cast<const uint8_t*> (message.getData());
    const size_t size = message.getSize();

    for (size_t p = start; p + 2 <= size;)
    {
        const int length = bytes[p];
        if (length < 1 || length > 3 || p + 1 + (size_t) length > size)
            return;

        const auto* event = bytes + p + 1;
        p += (size_t) length + 1;
        if (isValidEvent (event, length))
            take (event, length);
    }
}

void Link::readPeerNotes (const juce::MemoryBlock& message, Peer& peer)
{
    forEachNoteEvent (message, 1, [&] (const uint8_t* event, int length) {
        incomingNotes.push (event, length, 0);
        trackEvent (peer, event);
    });
}

void Link::releasePeerNotes (Peer& peer)
{
    juce::MemoryBlock message ("M", 1);
    const auto release = [&] (uint8_t a, uint8_t b, uint8_t c)
    {
        const uint8_t event[] = { a, b, c };
        incomingNotes.push (event, 3, 0);
        appendEvent (message, a, b, c);
    };

    for (int key = 0; key < 128; ++key)
        if (const auto held = peer.heldNotes[(size_t) key].exchange (0); held != 0)
            release ((uint8_t) (0x80 | juce::jmin (held - 1, 15)), (uint8_t) key, 0);

    const auto bends = peer.bendMask.exchange (0);
    const auto pedals = peer.sustainMask.exchange (0);
    for (int channel = 0; channel < 16; ++channel)
    {
        if ((bends >> channel) & 1u)
            release ((uint8_t) (0xe0 | channel), 0x00, 0x40);
        if ((pedals >> channel) & 1u)
            release ((uint8_t) (0xb0 | channel), sustainController, 0);
    }

    // The other joiners heard these notes through us.
    if (message.getSize() > 1 && running.load() && mode.load() == Mode::host)
        broadcast (message, &peer);

    notesReleased = true;
}

juce::MemoryBlock Link::sendControllerState()
{
    const int bend = juce::jlimit (0, 16383, lastPitchBend.load());
    juce::MemoryBlock message ("M", 1);
    appendEvent (message, 0xe0, (uint8_t) (bend & 0x7f), (uint8_t) ((bend >> 7) & 0x7f));
    appendEvent (message, 0xb0, modWheelController, (uint8_t) (lastModWheel.load() & 0x7f));
    appendEvent (message, 0xb0, slideController, (uint8_t) (lastSlide.load() & 0x7f));
    return message;
}

// "W" and the held wheels' low 8 bits.
juce::MemoryBlock Link::sendWheelHold()
{
    const uint8_t message[] = { 'W', (uint8_t) (wheelHoldMask.load() & 0xff) };
    return { message, sizeof (message) };
}

void Link::applyWheelHold (const juce::MemoryBlock& message)
{
    if (message.getSize() < 2)
        return;
    wheelHoldMask = (int) static_cast<const int8_t*> (message.getData())[1];
    ++wheelHoldChanges;
}

void Link::applyPanic()
{
    // The peer's flag first: once the block has taken the request, the
    // editor must already know not to send the panic back.
    processor.panicFromLink.exchange (true);
    processor.panicRequest.exchange (true);
}
