// SPDX-License-Identifier: Apache-2.0
// Image files by extension: PNG (8 or 16 bits per sample, grey to RGBA) and EXR (32-bit float
// channels, in named layers), each written whole or not at all and tagged as colour or data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarnixcli {

/// The samples of an image, interleaved by pixel, rows top to bottom; a view of memory the
/// caller keeps alive while the image is written.
using ImageSamples = std::variant<std::span<const std::uint8_t>, std::span<const std::uint16_t>,
                                  std::span<const float>>;

/// What an image's samples stand for, which the file records for the programs that open it.
enum class ImageKind {
    /// Numbers that are no colour (coverage, masks, vectors), linear: a PNG file says gamma
    /// 1.0, an EXR file lists the layer as data.
    Data,
    /// A colour: in PNG sRGB-encoded samples (cli/files/srgb.h), the file tagged sRGB; in EXR
    /// linear light, the layer listed as colour.
    Color,
};

/// One image, or one layer of an EXR file. PNG takes 8- or 16-bit samples with straight
/// (not premultiplied) alpha; EXR takes float samples.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA (EXR: any count with `channelNames`).
    std::int32_t channels = 0;
    ImageSamples samples;
    /// EXR: the channels' names, by default Y, YA, RGB or RGBA by count.
    std::vector<std::string> channelNames;
    /// EXR: the layer, whose channels are stored as LAYER.R, LAYER.G, ...; empty for none.
    std::string layer;
    /// The samples are written as they are: the kind only tags them.
    ImageKind kind = ImageKind::Data;
};

enum class ImageFormat { Png, Exr };

enum class ExrCompression { None, Zip, Piz };

struct ImageOptions {
    /// zlib's level for PNG and for EXR's ZIP, 0 to 9: 1 writes fast and still compresses
    /// renders well.
    int zlibLevel = 1;
    ExrCompression exrCompression = ExrCompression::Zip;
    /// EXR: threads that compress blocks of lines at once, in OpenEXR's pool (one per
    /// process, grown to the largest count asked for).
    int threads = 1;
};

/// The format of the path's extension (.png or .exr, in any case); a CliError naming the
/// extension and the supported ones for any other.
ImageFormat imageFormatOf(const std::string& path);

/// Fails early, with a CliError naming the file, when `path` cannot be written (its folder
/// is missing or not writable: EXIT_BAD_INPUT; no space, no inode or an I/O error:
/// EXIT_RETRY, cli/files/error_cause.h); writes nothing that stays.
void checkWritable(const std::string& path);

/// Every file carries its colour tags. PNG: sRGB (perceptual), gAMA 45455 and cHRM of
/// sRGB for a colour, gAMA 1.0 alone for data. EXR: `chromaticities` (Rec. 709 primaries,
/// D65 white) and the string LAYER_KINDS_ATTRIBUTE, "color" or "data" for one unnamed layer,
/// else the layers' names, colours first, then data, each in the layers' order: "color:
/// Color; data: Alpha, Bump" (a kind no layer has left out).
inline constexpr const char* LAYER_KINDS_ATTRIBUTE = "tarnixLayerKinds";

/// Writes `text` to `path` as an image is written: to a temporary file beside it, renamed
/// over `path`; a CliError naming the file when that fails, and no file left.
void writeTextFile(const std::string& path, const std::string& text);

/// Writes the image in the format of the path's extension to a temporary file beside `path`,
/// then renames it over `path`. A CliError naming the file when that fails, and no file left.
void writeImage(const std::string& path, const Image& image, const ImageOptions& options = {});

/// The bytes of the PNG file writeImage writes of this image to a .png path, for files that
/// hold images inside them (glTF); a CliError when libpng fails.
std::string encodePng(const Image& image, const ImageOptions& options = {});

/// Writes several layers of one size into one EXR file (a PNG path takes exactly one).
void writeImage(const std::string& path, std::span<const Image> layers,
                const ImageOptions& options = {});

/// The names of the EXR channels writeImage gives these layers, layer by layer.
std::vector<std::string> exrChannelNamesOf(std::span<const Image> layers);

/// An image file written as its rows come, top to bottom, any number of rows at a time, so
/// that its maker need not hold it whole: the bytes writeImage writes of the same layers
/// (the same library calls on the same rows: libpng takes a row at a time there too, and an
/// EXR file's lines are compressed by blocks of lines, whatever the calls' rows), to a
/// temporary that commit puts under the name. Dropped before commit, it leaves no file.
class ImageRowWriter {
  public:
    /// The layers give the file's shape, kinds and names, as writeImage takes them; their
    /// samples are only an empty span of the sample type. A CliError naming the file when its
    /// temporary cannot be opened or its header cannot be written.
    ImageRowWriter(const std::string& path, std::vector<Image> layers,
                   const ImageOptions& options = {});
    ~ImageRowWriter();
    ImageRowWriter(const ImageRowWriter&) = delete;
    ImageRowWriter& operator=(const ImageRowWriter&) = delete;

    /// The next `rows` rows: per layer, rows x width x channels samples of its type. A
    /// CliError naming the file when writing fails; the writer then writes nothing more.
    void write(std::int32_t rows, std::span<const ImageSamples> layerRows);
    /// After the image's last row: the file finished and under its name; a CliError naming
    /// the file when that fails, and no file left.
    void commit();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarnixcli
