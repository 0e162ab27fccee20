#pragma once

#include <array>

#include <juce_graphics/juce_graphics.h>

namespace MomentRender
{
// A 3x3 projective matrix, nine doubles in rows. It maps (x, y) to
// ((m00 x + m01 y + m02) / w, (m10 x + m11 y + m12) / w), w = m20 x + m21 y + m22.
struct Matrix
{
    std::array<double, 9> m { 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0 };

    static Matrix translation (double x, double y);
    static Matrix rotation (double degrees);
    static Matrix scaling (double sx, double sy);

    // The view of a picture tilted by tilt and turned by turn degrees, seen
    // from a distance of 1600 pixels; at tilt = turn = 0 it changes nothing.
    static Matrix perspective (double tiltDegrees, double turnDegrees);

    Matrix operator* (const Matrix& other) const;

    // The projected point; not finite when the point lies on the horizon.
    juce::Point<double> apply (double x, double y) const;

    double determinant() const;

    // The adjugate over the determinant; the identity when the determinant's
    // magnitude is below 1e-12, so a flattened view still samples something.
    Matrix inverse() const;

    // The inverse up to a positive factor, which a projective map does not
    // see: the adjugate, negated when the determinant is negative (identity
    // as above). Without the division the resting view samples every pixel at
    // exactly its own place.
    Matrix projectiveInverse() const;
};

// The scene's view for a picture of width x height: scaled by scale, tilted,
// turned and rolled about its own centre, then moved by (tx, ty). Angles in
// degrees.
Matrix viewMatrix (float tx, float ty, float roll, float tilt, float turn, float scale, int width, int height);
} // namespace MomentRender
