#pragma once

#include <array>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

namespace MomentRender
{
// One bouncing emoji: its picture and the glow drawn behind it, both about
// the point (96, 96) of a 192 x 192 picture. Either may be null.
struct Emoji
{
    juce::Image png;
    juce::Image glow;
};

// The options of one moment video, as the editor's video setup fills them
// from the page. Held by std::shared_ptr; read by the render run only.
struct Job
{
    juce::AudioBuffer<float> audio; // the moment's stereo sound
    double sampleRate = 48000.0;
    juce::Image png;  // the moment picture; its even-truncated size is the video size
    juce::Image lit;  // the same picture lit, shown left of the play head
    juce::Image over; // overlay: the logo above the bottom 76 rows, the band in them
    juce::Image end;  // end card, optional
    std::vector<Emoji> emojis;
    std::vector<float> moves; // nine numbers per video frame (see MomentPose)
    int x0 = 128;             // play-head x at the start of the sound
    int x1 = 1152;            // play-head x at its end
    int gy = 374;             // y of the glow's centre
    // 0xRRGGBB: background, glow, play-head line, flash.
    std::array<int, 4> colors { 0x1c1c1a, 0xff9550, 0xf0e8d6, 0xfff4e0 };
    bool party = false; // the light show
    juce::Image logo;   // set by prepare: the logo cut out of over
    int logoX = 0;      // set by prepare: the logo's top-left corner in over
    int logoY = 0;
};

// What one render run works on: a copy of the Job (images shared, converted
// to software ARGB) and what prepare derives from it.
struct Settings : Job
{
    juce::AudioBuffer<float> sound; // at 48000 or 44100 Hz, plus 1.5 s of silence with an end card
    double soundRate = 48000.0;
    double totalSeconds = 0.0; // the whole sound, end-card silence included
    double audioSeconds = 0.0; // the moment's own length
    int width = 0;             // the video size (even numbers)
    int height = 0;
    int frameCount = 0;
    std::vector<float> levels; // one level (0..1) per video frame
};

// Rows at the bottom of the frame that the overlay's band covers.
constexpr int bandRows = 76;

// Video frames per second.
constexpr double frameRate = 30.0;
} // namespace MomentRender
