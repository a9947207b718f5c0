#ifndef TESSVANE_TONE_MAP_H
#define TESSVANE_TONE_MAP_H

// The curve that takes the ray tracer's linear light to display values.
//
// The ray tracer adds light in linear values: a surface's diffuse colour is
// decoded from the display (sRGB) value the scene gives, as the glTF export
// decodes it, and a white surface facing a light of intensity 1 reflects 1.
// A picture is shown in display values: the light, times 2^exposure, is kept
// as it is up to 0.8 (so a colour lit by a light of strength 1 shows as the
// scene gives it), then rolls off smoothly towards 1 (a neutral shoulder:
// 0.8 + 0.2 (1 - e^(-(x - 0.8) / 0.2)), the same for each channel: 1 shows
// as 0.93, 1.5 as 0.99), and is encoded as sRGB.

#include <cmath>

// The curve's shoulder: linear values above it roll off
const float toneShoulder = 0.8f;

// The display value (0..1) of the linear value `linear`, after `scale`
// (2^exposure). The decoding is export/GltfWriter.h's linearFromSrgb.
inline float displayOfLinear(float linear, float scale = 1.0f) {
    float x = linear * scale;
    if (!(x > 0))
        return 0;
    if (x > toneShoulder)
        x = toneShoulder +
            (1 - toneShoulder) * (1 - std::exp(-(x - toneShoulder) / (1 - toneShoulder)));
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}

#endif
