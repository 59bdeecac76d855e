// SPDX-License-Identifier: MIT
#include "app/vr/common/pose_geometry.h"

#include <cmath>

namespace velmarin::vr {

namespace {

/// The horizontal direction (x, z) normalised; none when it is too short or not finite.
std::optional<std::array<float, 2>> normalised(float x, float z)
{
    float const length = std::sqrt(x * x + z * z);
    if (!std::isfinite(length) || !(length > 1e-6F)) {
        return std::nullopt;
    }
    return std::array<float, 2> { x / length, z / length };
}

}

bool pose_is_usable(Pose34 const& pose)
{
    for (auto const& row : pose) {
        for (float value : row) {
            if (!std::isfinite(value)) {
                return false;
            }
        }
    }
    float const z_length = std::sqrt(pose[0][2] * pose[0][2] + pose[1][2] * pose[1][2] + pose[2][2] * pose[2][2]);
    return z_length > 0.5F;
}

std::optional<Pose34> pointer_flat_direction(Pose34 const& pose)
{
    if (!pose_is_usable(pose)) {
        return std::nullopt;
    }
    auto direction = normalised(-pose[0][2], -pose[2][2]);
    if (!direction) {
        float const s = pose[1][2] > 0.0F ? 1.0F : -1.0F;
        direction = normalised(s * pose[0][1], s * pose[2][1]);
        if (!direction) {
            return std::nullopt;
        }
    }
    auto const [fx, fz] = *direction;
    return Pose34 { {
        { -fz, 0.0F, -fx, pose[0][3] },
        { 0.0F, 1.0F, 0.0F, pose[1][3] },
        { fx, 0.0F, -fz, pose[2][3] },
    } };
}

}
