#include <gtest/gtest.h>

#include "recording/MomentMatrix.h"

using namespace MomentRender;

namespace
{
void expectPoint (juce::Point<double> actual, double x, double y, double tolerance = 1e-9)
{
    EXPECT_NEAR (actual.x, x, tolerance);
    EXPECT_NEAR (actual.y, y, tolerance);
}
} // namespace

TEST (MomentMatrix, restingViewMapsEveryPointToItself)
{
    const auto view = viewMatrix (0, 0, 0, 0, 0, 1, 1280, 720);
    const auto flat = Matrix::perspective (0, 0);
    for (const auto& p : { juce::Point<double> (0, 0), { 1280, 720 }, { 17.25, 600.5 }, { -300, 2000 } })
    {
        expectPoint (view.apply (p.x, p.y), p.x, p.y);
        expectPoint (flat.apply (p.x, p.y), p.x, p.y);
    }
}

TEST (MomentMatrix, viewTurnsAboutThePictureCentreThenMoves)
{
    struct Case
    {
        const char* what;
        float tx, ty, roll, scale;
        juce::Point<double> from, to;
    };
    // The picture is 1280 x 720; its centre is (640, 360); y grows downwards.
    const Case cases[] = {
        { "moved", 30, -20, 0, 1, { 640, 360 }, { 670, 340 } },
        { "scaled about the centre", 0, 0, 0, 2, { 0, 0 }, { -640, -360 } },
        { "rolled a quarter turn", 0, 0, 90, 1, { 740, 360 }, { 640, 460 } },
        { "rolled, scaled, then moved", 5, 6, 90, 0.5f, { 740, 360 }, { 645, 416 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectPoint (viewMatrix (c.tx, c.ty, c.roll, 0, 0, c.scale, 1280, 720).apply (c.from.x, c.from.y), c.to.x, c.to.y);
    }
}

TEST (MomentMatrix, tiltPutsTheTopEdgeFartherAway)
{
    // A positive tilt leans the top away: the top edge comes out narrower than
    // the bottom one, while the centre row keeps its width.
    const auto view = viewMatrix (0, 0, 0, 20, 0, 1, 1280, 720);
    const auto width = [&] (double y) { return view.apply (1280, y).x - view.apply (0, y).x; };
    EXPECT_LT (width (0), width (720) - 50.0);
    EXPECT_NEAR (width (360), 1280.0, 1e-9);

    // A turn does the same to the left and right edges.
    const auto turned = viewMatrix (0, 0, 0, 0, 20, 1, 1280, 720);
    const auto height = [&] (double x) { return turned.apply (x, 720).y - turned.apply (x, 0).y; };
    EXPECT_GT (std::abs (height (0) - height (1280)), 50.0);
}

TEST (MomentMatrix, inverseUndoesTheViewAndAFlatViewInvertsToTheIdentity)
{
    const auto view = viewMatrix (12, -7, 15, 25, -18, 0.8f, 1280, 720);
    const auto inverse = view.inverse();
    for (const auto& p : { juce::Point<double> (0, 0), { 1280, 720 }, { 400, 100 } })
    {
        const auto there = view.apply (p.x, p.y);
        expectPoint (inverse.apply (there.x, there.y), p.x, p.y, 1e-6);
        expectPoint (view.projectiveInverse().apply (there.x, there.y), p.x, p.y, 1e-6);
    }
    // Mirrored, the determinant is negative; the undivided inverse keeps w positive.
    const auto mirrored = Matrix::scaling (-1.0, 1.0) * view;
    const auto back = mirrored.projectiveInverse();
    const auto there = mirrored.apply (400, 100);
    const auto w = back.m[6] * there.x + back.m[7] * there.y + back.m[8];
    EXPECT_GT (w, 0.0);
    expectPoint (back.apply (there.x, there.y), 400, 100, 1e-6);

    // Scaled to nothing, the view has no inverse: sampling falls back to the identity.
    const auto flat = viewMatrix (0, 0, 10, 5, 5, 0, 1280, 720);
    EXPECT_LT (std::abs (flat.determinant()), 1e-12);
    EXPECT_EQ (flat.inverse().m, Matrix().m);
    EXPECT_EQ (flat.projectiveInverse().m, Matrix().m);
}
