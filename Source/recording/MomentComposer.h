#pragma once

#include <memory>

#include "recording/MomentPartyLights.h"
#include "recording/MomentPose.h"
#include "recording/MomentRenderJob.h"
#include "recording/MomentRowBands.h"

namespace MomentRender
{
// Draws the frames of one encode attempt, in frame order: background, the
// moment picture in the frame's pose with play head and glow, the logo, the
// light show, the band and the emojis. The emojis bounce on a spring that
// follows the level and advances once per frame, so a new attempt needs a
// new Composer.
class Composer
{
public:
    // settings must outlive the Composer; hardwareThreads stands for the
    // machine's count when the warps split their rows into bands.
    explicit Composer (const Settings& settings, int hardwareThreads = defaultHardwareThreads());
    ~Composer();

    // Draws video frame j completely into frame, a width x height software
    // ARGB image; level is the frame's level from the envelope.
    void composeFrame (juce::Image& frame, int j, double audioSeconds, float level);

    Composer (const Composer&) = delete;
    Composer& operator= (const Composer&) = delete;

private:
    struct PlayHead
    {
        double splitX;
        bool playing;
    };

    PlayHead playHead (int j, double audioSeconds) const;
    void fillBackground (juce::Image& frame) const;
    void drawScene (juce::Image& frame, const PlayHead& head, float level, const MomentPose& pose) const;
    void drawLogo (juce::Image& frame, float level, const MomentPose& pose) const;
    void drawParty (juce::Image& frame, double t, float level, const MomentPose& pose);
    void drawBand (juce::Image& frame) const;
    float advanceSpring (float level);
    void drawEmojis (juce::Image& frame, int j, double t, float bounce, float flash) const;

    const Settings& settings;
    int hardwareThreads;
    float springLevel = 0.0f;
    float springVelocity = 0.0f;
    std::unique_ptr<PartyLights> party; // built at the first party frame
};

// Blends the end card over frame j once the sound is over: fully half a
// second after audioSeconds, evenly at a quarter second. Every byte within
// the common size of frame and card.
void fadeToEndCard (juce::Image& frame, const juce::Image& end, int j, double audioSeconds);
} // namespace MomentRender
