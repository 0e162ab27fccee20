#include "link/DirectLink.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "services/ServiceEndpoints.h"

namespace DirectLink
{
juce::StringArray& defaultIceServers()
{
    static juce::StringArray servers = [] {
        juce::StringArray list;
        const auto stun = ServiceEndpoints::stunServer();
        if (stun.isNotEmpty())
            list.add (stun);
        return list;
    }();
    return servers;
}

juce::String stunServerFor (const juce::StringArray& servers)
{
    for (const auto& server : servers)
    {
        if (! server.startsWithIgnoreCase ("stun:"))
            continue;
        auto rest = server.substring (5);
        while (rest.startsWithChar ('/'))
            rest = rest.substring (1);
        // Host and port only: anything that could add options or a path is not a server.
        if (rest.isNotEmpty() && rest.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]"))
            return "stun://" + rest;
    }
    return {};
}

juce::StringArray& localAddresses()
{
    static juce::StringArray addresses;
    return addresses;
}

juce::String fingerprintOf (const juce::String& sdp)
{
    juce::StringArray lines;
    lines.addLines (sdp);
    for (const auto& line : lines)
    {
        if (! line.startsWith ("a=fingerprint:"))
            continue;
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
        const auto hex = value.fromFirstOccurrenceOf (" ", false, false).trim().toUpperCase();
        juce::StringArray pairs;
        pairs.addTokens (hex, ":", "");
        if (pairs.isEmpty())
            return {};
        for (const auto& pair : pairs)
            if (pair.length() != 2 || ! pair.containsOnly ("0123456789ABCDEF"))
                return {};
        return hex;
    }
    return {};
}

juce::String signalMac (const juce::String& roomCode, const juce::String& fingerprint, int senderId, int receiverId)
{
    const auto key = roomCode.toStdString();
    const auto text = std::string (signalPrefix) + fingerprint.toStdString() + ":" + std::to_string (senderId) + ">"
                      + std::to_string (receiverId);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC (EVP_sha256(), key.data(), (int) key.size(), reinterpret_cast<const unsigned char*> (text.data()),
              text.size(), digest, &length)
        == nullptr)
        return {};
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace DirectLink
