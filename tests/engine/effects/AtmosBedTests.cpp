/*
 * Checks a noise bed that is added onto a stereo buffer and fades in and out with the playing.
 * Each call says whether notes sound now, whether they did before, and at which sample of the
 * block that changed. The fade level and the noise generators live in the bed and carry over from
 * block to block, so several tests depend on the order of their calls. One block with fixed seeds
 * is compared with stored values; the others check timing, idling and bounds.
 */
#include <gtest/gtest.h>

#include "engine/effects/AtmosBed.h"
#include "engine/effects/EffectTestSignals.h"

#include <cmath>

using orvo::test::StereoSignal;

namespace
{
// The defaults describe playing that starts at sample 0 of the block, the setting the golden
// values were computed for.
struct BedCall
{
    bool active = true, wasActive = false;
    int changeAt = 0;
    float level = 1.0f, tone = 3000.0f, fade = 0.01f, move = 0.5f;
};

void run (AtmosBed& bed, StereoSignal& s, BedCall c)
{
    bed.process (s.left.data(), s.right.data(), s.size(), c.active, c.wasActive, c.changeAt, c.level, c.tone, c.fade, c.move);
}

// Samples 480 to 511 of the first 512-sample block after preparing at 48 kHz,
// key held from sample 0, level 1, tone 3 kHz, fade 10 ms, move 0.5: computed
// apart from this code, in double precision, from the fixed generator seeds.
const float goldenLeft[] = {
    -4.8151040e-02f, -5.5519552e-02f, -6.0828159e-02f, -3.8516811e-02f,
    -4.1298416e-03f, 2.1057465e-02f, 5.2431733e-02f, 9.7531832e-02f,
    1.3209671e-01f, 1.3611436e-01f, 1.2229109e-01f, 9.7112447e-02f,
    7.1906955e-02f, 7.3077973e-02f, 9.9313040e-02f, 1.2304896e-01f,
    1.2203452e-01f, 1.0153666e-01f, 6.9636342e-02f, 2.3287110e-02f,
    -1.9812275e-02f, -5.6096443e-02f, -9.1548172e-02f, -9.8159773e-02f,
    -7.4752496e-02f, -4.9668703e-02f, -4.3000840e-02f, -6.7846390e-02f,
    -9.3495561e-02f, -8.6537188e-02f, -5.8908787e-02f, -3.2369507e-02f,
};
const float goldenRight[] = {
    2.5653574e-03f, 7.8692211e-03f, 3.6090273e-02f, 2.6267460e-02f,
    -3.0854255e-02f, -8.0123866e-02f, -7.8371054e-02f, -5.8894747e-02f,
    -6.9746763e-02f, -8.9280229e-02f, -6.0988659e-02f, 1.1439792e-02f,
    8.6105669e-02f, 1.3748833e-01f, 1.4117815e-01f, 1.0265789e-01f,
    5.6966824e-02f, 2.5433140e-03f, -5.8029548e-02f, -8.4980156e-02f,
    -5.8609143e-02f, 9.9999480e-03f, 9.2853830e-02f, 1.4865228e-01f,
    1.6318053e-01f, 1.6886877e-01f, 1.8642796e-01f, 2.0460953e-01f,
    2.1727742e-01f, 2.2343271e-01f, 2.0620204e-01f, 1.7297911e-01f,
};

// Needs a prepared bed whose fade is at 0 and whose generators have not been drawn from yet;
// otherwise the noise no longer lines up with the tables. A failed ASSERT leaves this helper, not
// the test that called it.
void expectGoldenBlock (AtmosBed& bed)
{
    // The buffer starts silent, so what it holds afterwards is the bed alone.
    StereoSignal s (512);
    run (bed, s, {});
    for (int i = 0; i < 32; ++i)
    {
        ASSERT_NEAR (s.left[(size_t) (480 + i)], goldenLeft[i], 2e-5f) << i;
        ASSERT_NEAR (s.right[(size_t) (480 + i)], goldenRight[i], 2e-5f) << i;
    }
}
}

TEST (AtmosBed, FixedSeedsGiveTheGoldenBlock)
{
    AtmosBed bed;
    bed.prepare (48000.0);
    expectGoldenBlock (bed);
}

TEST (AtmosBed, LevelZeroOrNoPlayingAddsNothingAndDrawsNoNoise)
{
    AtmosBed bed;
    bed.prepare (48000.0);
    BedCall silentLevel;
    silentLevel.level = 0.0f;
    BedCall notPlaying;
    notPlaying.active = false;
    for (auto call : { silentLevel, notPlaying })
    {
        // Noise instead of silence shows that the input passes through unchanged, not just that
        // nothing sounds.
        auto s = orvo::test::whiteNoise (512);
        const auto input = s;
        run (bed, s, call);
        EXPECT_EQ (s.left, input.left);
        EXPECT_EQ (bed.getCurrentLevel(), 0.0f);
    }

    // Idle blocks left the generators where they were.
    expectGoldenBlock (bed);
}

TEST (AtmosBed, FadeStartsAtTheChangeAndFollowsThePlaying)
{
    AtmosBed bed;
    bed.prepare (48000.0);
    BedCall pressed;
    // Samples 0 to 99 still follow wasActive, which is false, so they must stay exactly 0.
    pressed.changeAt = 100;
    StereoSignal s (2000);
    run (bed, s, pressed);
    EXPECT_EQ (orvo::test::peakOf (s.left, 0, 100), 0.0f);
    EXPECT_EQ (orvo::test::peakOf (s.right, 0, 100), 0.0f);
    EXPECT_GT (std::abs (s.left[100]), 0.0f);
    EXPECT_GT (orvo::test::peakOf (s.left, 1000), 0.05f);
    const auto playingLevel = bed.getCurrentLevel();
    EXPECT_GT (playingLevel, 0.1f);

    // Let go at sample 300 of the next block: the bed fades within about 10 ms.
    BedCall released;
    released.active = false;
    // The bed must keep sounding up to sample 300, so the earlier state is given as playing.
    released.wasActive = true;
    released.changeAt = 300;
    StereoSignal t (2000);
    run (bed, t, released);
    EXPECT_GT (orvo::test::peakOf (t.left, 200, 300), 0.05f);
    // Sample 1500 comes 1200 samples, or 25 ms, after the release.
    EXPECT_LT (orvo::test::peakOf (t.left, 1500), 1e-4f);
    EXPECT_LT (bed.getCurrentLevel(), 1e-4f * playingLevel);

    // Nothing playing any more and faded out: the bed idles.
    BedCall idle;
    idle.active = false;
    StereoSignal u (512);
    // 20 blocks are about 213 ms, enough for the level to reach exactly 0. The buffer is not
    // cleared between them, so a zero peak at the end speaks for the whole run.
    for (int i = 0; i < 20; ++i)
        run (bed, u, idle);
    EXPECT_EQ (bed.getCurrentLevel(), 0.0f);
    EXPECT_EQ (orvo::test::peakOf (u.left), 0.0f);
}

TEST (AtmosBed, StaysBoundedAtTheExtremesOfTone)
{
    for (float tone : { 150.0f, 16000.0f })
    {
        for (float move : { 0.0f, 1.0f })
        {
            AtmosBed bed;
            bed.prepare (48000.0);
            BedCall call;
            call.tone = tone;
            call.move = move;
            StereoSignal s (96000);
            // Repeating wasActive = false in each block does no harm, since changeAt = 0 leaves no
            // samples before the change.
            s.processInBlocks (512, [&] (float* l, float* r, int n) {
                bed.process (l, r, n, call.active, call.wasActive, call.changeAt, call.level, call.tone, call.fade, call.move);
            });
            EXPECT_TRUE (orvo::test::allFinite (s.left) && orvo::test::allFinite (s.right));
            // Peaks are taken from the second of the two seconds, after the fade-in; the lower
            // bound keeps a silent bed from passing.
            EXPECT_LT (orvo::test::peakOf (s.left, 48000), 3.0f) << tone << " " << move;
            EXPECT_GT (orvo::test::peakOf (s.left, 48000), 0.05f) << tone << " " << move;
        }
    }
}
