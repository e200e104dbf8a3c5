// SPDX-License-Identifier: Apache-2.0
// EXR files read back through OpenEXR.
#include "python/exr_file.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <exception>

#include "cli/files/cli_error.h"

namespace tarnixpy {

// Reads an EXR file in two passes over its channels: the first gives each one a float buffer the
// size of the data window, the second points a frame buffer slice at each buffer. One readPixels
// call then fills them all, so the sample vectors must keep their size until it returns. Failures
// leave as a CliError that starts with the path.
ExrImage readExrFile(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        ExrImage image;
        // The window's bounds are inclusive and need not start at 0: x from 10 to 13 is 4 texels
        // wide.
        image.width = window.max.x - window.min.x + 1;
        image.height = window.max.y - window.min.y + 1;
        const std::size_t texels = std::size_t(image.width) * std::size_t(image.height);
        const Imf::ChannelList& channels = file.header().channels();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            if (it.channel().xSampling != 1 || it.channel().ySampling != 1) {
                throw tarnixcli::CliError(path + ": channel " + it.name() + " is subsampled");
            }
            image.channels.push_back({it.name(), std::vector<float>(texels)});
        }
        Imf::FrameBuffer frame;
        for (ExrChannel& channel : image.channels) {
            // Make takes the address of the window's first texel and works out the origin from the
            // window, so a non-zero minimum needs no offset here.
            frame.insert(channel.name,
                         Imf::Slice::Make(Imf::FLOAT, channel.samples.data(), window, sizeof(float),
                                          sizeof(float) * std::size_t(image.width)));
        }
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        return image;
    } catch (const tarnixcli::CliError&) {
        // This message already names the path, so it passes on unwrapped.
        throw;
    } catch (const std::exception& error) {
        throw tarnixcli::CliError(path + ": cannot read the EXR file: " + error.what());
    }
}

}  // namespace tarnixpy
