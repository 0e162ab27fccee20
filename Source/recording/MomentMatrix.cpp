/*
 * Builds, multiplies and inverts the 3x3 projective matrices that place a picture in a view.
 * Points are columns, so in a product the rightmost matrix acts first, and viewMatrix chains its
 * steps in that order. Both inverses share one adjugate and one test for a determinant too small
 * to use.
 */
#include "recording/MomentMatrix.h"

#include <cmath>

namespace MomentRender
{
namespace
{
constexpr double viewDistance = 1600.0;

double radians (double degrees)
{
    return degrees * juce::MathConstants<double>::pi / 180.0;
}
} // namespace

Matrix Matrix::translation (double x, double y)
{
    return { { 1.0, 0.0, x, 0.0, 1.0, y, 0.0, 0.0, 1.0 } };
}

Matrix Matrix::rotation (double degrees)
{
    const auto c = std::cos (radians (degrees));
    const auto s = std::sin (radians (degrees));
    return { { c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0 } };
}

Matrix Matrix::scaling (double sx, double sy)
{
    return { { sx, 0.0, 0.0, 0.0, sy, 0.0, 0.0, 0.0, 1.0 } };
}

Matrix Matrix::perspective (double tiltDegrees, double turnDegrees)
{
    const auto ca = std::cos (radians (tiltDegrees));
    const auto sa = std::sin (radians (tiltDegrees));
    const auto cb = std::cos (radians (turnDegrees));
    const auto sb = std::sin (radians (turnDegrees));
    // Everything is scaled by viewDistance, which the division by w cancels. With tilt 0 and turn
    // 60, the point (100, 0) gives x = 80000 and w = 1686.6, so it lands at about 47.4.
    return { { viewDistance * cb, 0.0, 0.0,
               viewDistance * sb * sa, viewDistance * ca, 0.0,
               ca * sb, -sa, viewDistance } };
}

Matrix Matrix::operator* (const Matrix& o) const
{
    Matrix r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.m[(size_t) (row * 3 + col)] = m[(size_t) (row * 3)] * o.m[(size_t) col]
                                            + m[(size_t) (row * 3 + 1)] * o.m[(size_t) (3 + col)]
                                            + m[(size_t) (row * 3 + 2)] * o.m[(size_t) (6 + col)];
    return r;
}

juce::Point<double> Matrix::apply (double x, double y) const
{
    const auto w = m[6] * x + m[7] * y + m[8];
    return { (m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w };
}

double Matrix::determinant() const
{
    return m[0] * (m[4] * m[8] - m[5] * m[7])
         - m[1] * (m[3] * m[8] - m[5] * m[6])
         + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

namespace
{
bool invertible (double det)
{
    // A NaN determinant fails this comparison too, so it also leads to the identity.
    return std::abs (det) >= 1e-12;
}

Matrix adjugateTimes (const std::array<double, 9>& m, double k)
{
    return { { (m[4] * m[8] - m[5] * m[7]) * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
               (m[5] * m[6] - m[3] * m[8]) * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
               (m[3] * m[7] - m[4] * m[6]) * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k } };
}
} // namespace

Matrix Matrix::inverse() const
{
    const auto det = determinant();
    return invertible (det) ? adjugateTimes (m, 1.0 / det) : Matrix();
}

Matrix Matrix::projectiveInverse() const
{
    const auto det = determinant();
    // Only the sign is applied: a negative factor would give the same points but turn the sign of
    // w round.
    return invertible (det) ? adjugateTimes (m, det > 0.0 ? 1.0 : -1.0) : Matrix();
}

Matrix viewMatrix (float tx, float ty, float roll, float tilt, float turn, float scale, int width, int height)
{
    const auto cx = width / 2.0;
    const auto cy = height / 2.0;
    // Reads from the bottom up: the centre goes to the origin first, because scaling, perspective
    // and rotation all leave the origin in place.
    return Matrix::translation (cx + tx, cy + ty)
         * Matrix::rotation (roll)
         * Matrix::perspective (tilt, turn)
         * Matrix::scaling (scale, scale)
         * Matrix::translation (-cx, -cy);
}
} // namespace MomentRender
