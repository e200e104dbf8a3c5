// SPDX-License-Identifier: Apache-2.0
// The node's 33 settings: one index each, in the order of their labels and their scene
// block identifiers (stored scenes carry that order), and the labels themselves.
#pragma once

namespace tarnix {

enum Setting : int {
    SETTING_BASE_COLOR,
    SETTING_TARNIX_COLOR,
    SETTING_NOISE,
    SETTING_OPACITY,
    SETTING_PERIMETER_EDGES,
    SETTING_INNER_EDGES,
    SETTING_OUTER_EDGES,
    SETTING_EDGE_ANGLE,
    SETTING_FALLOFF,
    SETTING_DISTANCE,
    SETTING_BLEND,
    SETTING_INVERT,
    SETTING_BUMP_AMPLITUDE,
    SETTING_BASE_SPECULAR,
    SETTING_TARNIX_SPECULAR,
    SETTING_BASE_GLOSSINESS,
    SETTING_TARNIX_GLOSSINESS,
    SETTING_BASE_LUMINOSITY,
    SETTING_TARNIX_LUMINOSITY,
    SETTING_BASE_REFLECTION,
    SETTING_TARNIX_REFLECTION,
    SETTING_BASE_TRANSPARENCY,
    SETTING_TARNIX_TRANSPARENCY,
    SETTING_BASE_REFRACTION_INDEX,
    SETTING_TARNIX_REFRACTION_INDEX,
    SETTING_BASE_TRANSLUCENCY,
    SETTING_TARNIX_TRANSLUCENCY,
    SETTING_BASE_DIFFUSE,
    SETTING_TARNIX_DIFFUSE,
    SETTING_INCLUDE_ALPHA,
    SETTING_INCLUDE_ALPHA_BLEND,
    SETTING_FACE_AWAY_LIMIT,
    SETTING_CONTACT_EDGES,
};

inline constexpr int SETTING_COUNT = SETTING_CONTACT_EDGES + 1;

/// The label of every setting, by index; vparms and panel rows are named from it.
inline constexpr const char* settingLabels[SETTING_COUNT] = {
    "Base Color",
    "Tarnix Color",
    "Noise",
    "Opacity",
    "Perimeter Edges",
    "Inner Edges",
    "Outer Edges",
    "Edge Angle",
    "Falloff",
    "Distance",
    "Blend",
    "Invert",
    "Bump Amplitude",
    "Base Specular",
    "Tarnix Specular",
    "Base Glossiness",
    "Tarnix Glossiness",
    "Base Luminosity",
    "Tarnix Luminosity",
    "Base Reflection",
    "Tarnix Reflection",
    "Base Transparency",
    "Tarnix Transparency",
    "Base Refraction Index",
    "Tarnix Refraction Index",
    "Base Translucency",
    "Tarnix Translucency",
    "Base Diffuse",
    "Tarnix Diffuse",
    "Include Alpha",
    "Include Alpha Blend",
    "Face Away Limit",
    "Contact Edges",
};

}  // namespace tarnix
