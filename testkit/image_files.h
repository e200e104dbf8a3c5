// SPDX-License-Identifier: Apache-2.0
// The images the tarnix command writes, read back: PNG files through stb_image, EXR files
// through OpenEXR.
#pragma once

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tarnix::testing {

/// A PNG file's pixels, four bytes (R, G, B, A) each, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // Nothing is bounds-checked: x must be below width and y below height. With width 10, at(3, 2)
    // points to element 4 * (2 * 10 + 3) = 92.
    const unsigned char* at(int x, int y) const { return &rgba[4 * (std::size_t(y) * width + x)]; }
};

inline Image decodePng(const std::filesystem::path& file) {
    Image image;
    int channels = 0;
    unsigned char* pixels =
        stbi_load(file.string().c_str(), &image.width, &image.height, &channels, 4);
    EXPECT_NE(pixels, nullptr) << file;
    // EXPECT_NE records the failure but does not leave the function, so this return keeps the null
    // pointer out of the copy. The caller gets an empty rgba, on which at() must not be called.
    if (pixels == nullptr) return image;
    // stb_image reports the file's own channel count here, although the 4 passed in expands the
    // pixels to RGBA. An RGB file decodes but fails this check with 3.
    EXPECT_EQ(channels, 4);
    image.rgba.assign(pixels, pixels + 4 * std::size_t(image.width) * image.height);
    stbi_image_free(pixels);
    return image;
}

/// An EXR file's R, G, B and A channels, interleaved as in `Image`.
struct FloatImage {
    int width = 0, height = 0;
    std::vector<float> rgba;
    const float* at(int x, int y) const { return &rgba[4 * (std::size_t(y) * width + x)]; }
};

inline FloatImage readExr(const std::filesystem::path& file) {
    Imf::InputFile in(file.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    FloatImage image;
    // The data window includes both ends: x from 0 to 63 is 64 pixels.
    image.width = window.max.x - window.min.x + 1;
    image.height = window.max.y - window.min.y + 1;
    image.rgba.resize(4 * std::size_t(image.width) * image.height);
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NE(in.header().channels().findChannel(names[c]), nullptr) << names[c];
        // Channel c starts c floats into the first pixel and steps 16 bytes per pixel, which
        // interleaves the four. FLOAT makes OpenEXR convert half channels; a missing channel is
        // filled with 0.
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&image.rgba[c]),
                                          4 * sizeof(float), 4 * sizeof(float) * image.width));
    }
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return image;
}

/// One float channel of an EXR file, rows top to bottom.
inline std::vector<float> exrChannel(const std::filesystem::path& file, const std::string& name,
                                     int* width) {
    Imf::InputFile in(file.string().c_str());
    const Imath::Box2i window = in.header().dataWindow();
    *width = window.max.x - window.min.x + 1;
    const int height = window.max.y - window.min.y + 1;
    std::vector<float> values(std::size_t(*width) * height);
    Imf::FrameBuffer frame;
    // One channel, so the values are packed without gaps. A name the file lacks yields zeros, with
    // no test failure recorded here.
    frame.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data()), sizeof(float),
                                  sizeof(float) * *width));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return values;
}

}  // namespace tarnix::testing
