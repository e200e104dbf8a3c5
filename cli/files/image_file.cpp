// SPDX-License-Identifier: Apache-2.0
#include "cli/files/image_file.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticities.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <png.h>

#include <algorithm>
#include <bit>  // std::endian
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>  // std::free
#include <cstring>  // std::strerror
#include <functional>
#include <set>
#include <stdexcept>

#include "cli/files/cli_error.h"
#include "cli/files/error_cause.h"
#include "standin/whole_file.h"

namespace tarnixcli {

namespace {

/// A failure while a file is written, in words for after "PATH: cannot write: ".
class WriteFailure : public std::runtime_error {
  public:
    explicit WriteFailure(const std::string& reason) : std::runtime_error(reason) {}
};

/// The extension of the file's name, lower case, with its dot; empty when it has none.
std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

/// Runs `write` on the temporary of a whole file (standin/whole_file.h) that then replaces
/// `path`; on any failure the temporary is removed and a CliError names `path` and the reason.
void writeWhole(const std::string& path, const std::function<void(std::FILE*)>& write) {
    standin::WholeFile whole;
    std::string failure;
    if (!whole.open(path, &failure)) throw CliError(path + ": cannot write: " + failure);
    std::FILE* file = whole.stream();
    if (file == nullptr) throw CliError(path + ": cannot write: " + std::strerror(errno));
    try {
        write(file);
    } catch (const WriteFailure& error) {
        failure = error.what();
    }
    if (failure.empty() && std::ferror(file) != 0) failure = "write error";
    if (failure.empty()) whole.commit(&failure);
    if (!failure.empty()) throw CliError(path + ": cannot write: " + failure);
}

// Checks of the image description

std::size_t sampleCount(const ImageSamples& samples) {
    return std::visit([](const auto& span) { return span.size(); }, samples);
}

void checkImage(const Image& image) {
    if (image.width < 1 || image.height < 1 || image.channels < 1) {
        throw std::invalid_argument("image of " + std::to_string(image.width) + "x" +
                                    std::to_string(image.height) + " pixels of " +
                                    std::to_string(image.channels) + " channels");
    }
    const std::size_t expected = std::size_t(image.width) * image.height * image.channels;
    if (sampleCount(image.samples) != expected) {
        throw std::invalid_argument("image samples: " + std::to_string(expected) + " expected, " +
                                    std::to_string(sampleCount(image.samples)) + " given");
    }
}

void checkPng(std::span<const Image> layers) {
    if (layers.size() != 1) throw std::invalid_argument("a PNG file holds one image");
    const Image& image = layers[0];
    if (image.channels > 4) throw std::invalid_argument("a PNG pixel has 1 to 4 channels");
    if (std::holds_alternative<std::span<const float>>(image.samples)) {
        throw std::invalid_argument("PNG samples are 8 or 16 bits");
    }
}

/// The EXR channel names of a layer: its own names or those of its channel count, with the
/// layer's name before them.
std::vector<std::string> exrChannelNames(const Image& image) {
    static const std::vector<std::string> BY_COUNT[] = {
        {"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
    std::vector<std::string> names = image.channelNames;
    if (names.empty() && image.channels <= 4) names = BY_COUNT[image.channels - 1];
    if (names.size() != std::size_t(image.channels)) {
        throw std::invalid_argument("EXR image of " + std::to_string(image.channels) +
                                    " channels needs their names");
    }
    if (!image.layer.empty()) {
        for (std::string& name : names) name = image.layer + "." + name;
    }
    return names;
}

void checkExr(std::span<const Image> layers) {
    if (layers.empty()) throw std::invalid_argument("an EXR file needs a layer");
    std::set<std::string> names;
    for (const Image& image : layers) {
        if (layers.size() > 1 && image.layer.empty()) {
            throw std::invalid_argument("an EXR file of several layers names each");
        }
        if (image.width != layers[0].width || image.height != layers[0].height) {
            throw std::invalid_argument("EXR layers of different sizes");
        }
        if (!std::holds_alternative<std::span<const float>>(image.samples)) {
            throw std::invalid_argument("EXR samples are 32-bit floats");
        }
        for (const std::string& name : exrChannelNames(image)) {
            if (!names.insert(name).second) {
                throw std::invalid_argument("EXR channel " + name + " given twice");
            }
        }
    }
}

// PNG through libpng

/// What libpng's callbacks share with the writer. libpng reports an error by a long jump
/// back into the writer, so the frames it jumps over hold nothing with a destructor.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char error[256] = "";
};

void onPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, std::size_t size) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, file) != size) png_error(png, std::strerror(errno));
}

void onPngFlush(png_structp) {}

int pngColorType(std::int32_t channels) {
    constexpr int TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                             PNG_COLOR_TYPE_RGB_ALPHA};
    return TYPES[channels - 1];
}

/// The header of a PNG file of `image`'s shape, its samples `bytes` bytes each; false with
/// `state->error` set when libpng fails.
bool startPng(PngState* state, std::FILE* file, const Image& image, int bytes, int level) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_set_write_fn(state->png, file, onPngWrite, onPngFlush);
    png_set_IHDR(state->png, state->info, png_uint_32(image.width), png_uint_32(image.height),
                 8 * bytes, pngColorType(image.channels), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One fixed filter: trying every filter on every row costs more than it saves at level 1.
    png_set_filter(state->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    if (image.kind == ImageKind::Color) {
        png_set_sRGB_gAMA_and_cHRM(state->png, state->info, PNG_sRGB_INTENT_PERCEPTUAL);
    } else {
        png_set_gAMA_fixed(state->png, state->info, PNG_GAMMA_LINEAR);
    }
    png_set_compression_level(state->png, level);
    png_write_info(state->png, state->info);
    if (bytes == 2 && std::endian::native == std::endian::little) png_set_swap(state->png);
    return true;
}

/// `count` rows of `rowBytes` bytes from `samples`, after those written before.
bool writePngRowsOf(PngState* state, const std::uint8_t* samples, std::size_t rowBytes,
                    std::int32_t count) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    for (std::int32_t y = 0; y < count; ++y) {
        png_write_row(state->png, samples + std::size_t(y) * rowBytes);
    }
    return true;
}

bool endPng(PngState* state) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_write_end(state->png, state->info);
    return true;
}

/// The header and the rows of `image`, whose samples start at `samples` and take `bytes`
/// bytes each; false with `state->error` set when libpng fails.
bool writePngRows(PngState* state, std::FILE* file, const Image& image, const std::uint8_t* samples,
                  int bytes, int level) {
    const std::size_t rowBytes = std::size_t(image.width) * image.channels * bytes;
    return startPng(state, file, image, bytes, level) &&
           writePngRowsOf(state, samples, rowBytes, image.height) && endPng(state);
}

void writePng(std::FILE* file, const Image& image, const ImageOptions& options) {
    const bool wide = std::holds_alternative<std::span<const std::uint16_t>>(image.samples);
    const auto* samples = wide ? reinterpret_cast<const std::uint8_t*>(
                                     std::get<std::span<const std::uint16_t>>(image.samples).data())
                               : std::get<std::span<const std::uint8_t>>(image.samples).data();
    PngState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (state.png == nullptr) throw WriteFailure("out of memory");
    state.info = png_create_info_struct(state.png);
    const bool started = state.info != nullptr;
    const bool written = started && writePngRows(&state, file, image, samples, wide ? 2 : 1,
                                                 std::clamp(options.zlibLevel, 0, 9));
    png_destroy_write_struct(&state.png, &state.info);
    if (!written) throw WriteFailure(started ? state.error : "out of memory");
}

// EXR through OpenEXR

/// OpenEXR's output stream on a file we opened, so that failures carry the system's reason.
class ExrFileStream : public Imf::OStream {
  public:
    ExrFileStream(std::FILE* file, const std::string& name)
        : Imf::OStream(name.c_str()), file_(file) {}

    void write(const char data[], int size) override {
        if (std::fwrite(data, 1, std::size_t(size), file_) != std::size_t(size)) fail();
    }
    std::uint64_t tellp() override {
        const off_t at = ::ftello(file_);
        if (at < 0) fail();
        return std::uint64_t(at);
    }
    void seekp(std::uint64_t at) override {
        if (::fseeko(file_, off_t(at), SEEK_SET) != 0) fail();
    }
    /// The first failure, which OpenEXR may have swallowed (it writes the last table while
    /// the file closes, where it cannot throw); empty when there was none.
    const std::string& failure() const { return failure_; }

  private:
    [[noreturn]] void fail() {
        if (failure_.empty()) failure_ = std::strerror(errno);
        throw WriteFailure(failure_);
    }

    std::FILE* file_;
    std::string failure_;
};

Imf::Compression exrCompression(ExrCompression compression) {
    switch (compression) {
        case ExrCompression::None:
            return Imf::NO_COMPRESSION;
        case ExrCompression::Piz:
            return Imf::PIZ_COMPRESSION;
        case ExrCompression::Zip:
            break;
    }
    return Imf::ZIP_COMPRESSION;
}

std::string kindName(ImageKind kind) { return kind == ImageKind::Color ? "color" : "data"; }

/// The value of LAYER_KINDS_ATTRIBUTE for the layers.
std::string layerKinds(std::span<const Image> layers) {
    if (layers.size() == 1 && layers[0].layer.empty()) return kindName(layers[0].kind);
    std::string text;
    for (const ImageKind kind : {ImageKind::Color, ImageKind::Data}) {
        std::string names;
        for (const Image& image : layers) {
            if (image.kind == kind) names += (names.empty() ? "" : ", ") + image.layer;
        }
        if (names.empty()) continue;
        text += (text.empty() ? "" : "; ") + kindName(kind) + ": " + names;
    }
    return text;
}

/// The header of an EXR file of the layers, every channel listed.
Imf::Header exrHeader(std::span<const Image> layers, const ImageOptions& options) {
    Imf::Header header(layers[0].width, layers[0].height);
    header.compression() = exrCompression(options.exrCompression);
    header.zipCompressionLevel() = std::clamp(options.zlibLevel, 0, 9);
    // The default chromaticities are Rec. 709's primaries and D65 white, those of sRGB.
    Imf::addChromaticities(header, Imf::Chromaticities());
    header.insert(LAYER_KINDS_ATTRIBUTE, Imf::StringAttribute(layerKinds(layers)));
    for (const Image& image : layers) {
        for (const std::string& name : exrChannelNames(image)) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        }
    }
    return header;
}

/// The slices of the layers' channels, each layer's samples from `samples[k]`, which holds
/// rows from `firstRow` on (OpenEXR addresses a pixel from a base of the image's row 0).
Imf::FrameBuffer exrFrame(std::span<const Image> layers, std::span<const float* const> samples,
                          std::int32_t firstRow) {
    Imf::FrameBuffer frame;
    const std::int32_t width = layers[0].width;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        const Image& image = layers[k];
        const std::vector<std::string> names = exrChannelNames(image);
        const std::size_t pixelBytes = sizeof(float) * image.channels;
        // OpenEXR's slices take a writable base, though an output file only reads it; the
        // base of rows that start at `firstRow` lies before them, as OpenEXR's own examples
        // place it.
        char* base = reinterpret_cast<char*>(const_cast<float*>(samples[k])) -
                     std::ptrdiff_t(firstRow) * std::ptrdiff_t(pixelBytes) * width;
        for (std::size_t c = 0; c < names.size(); ++c) {
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + sizeof(float) * c, pixelBytes,
                                              pixelBytes * width));
        }
    }
    return frame;
}

/// OpenEXR's pool grown to `threads` where the system gives them.
void growExrThreads(int threads) {
    if (threads > 1 && Imf::globalThreadCount() < threads) {
        try {
            Imf::setGlobalThreadCount(threads);
        } catch (const std::exception&) {
            // The system gave fewer threads (or none): the pool compresses on those it has,
            // or on this thread, into the same bytes.
        }
    }
}

void writeExr(std::FILE* file, const std::string& path, std::span<const Image> layers,
              const ImageOptions& options) {
    const std::int32_t height = layers[0].height;
    const Imf::Header header = exrHeader(layers, options);
    std::vector<const float*> samples;
    for (const Image& image : layers) {
        samples.push_back(std::get<std::span<const float>>(image.samples).data());
    }
    const Imf::FrameBuffer frame = exrFrame(layers, samples, 0);
    const int threads = std::max(1, options.threads);
    growExrThreads(threads);
    ExrFileStream stream(file, path);
    try {
        Imf::OutputFile output(stream, header, threads > 1 ? threads : 0);
        output.setFrameBuffer(frame);
        output.writePixels(height);
    } catch (const WriteFailure&) {
        throw;
    } catch (const std::exception& error) {
        throw WriteFailure(stream.failure().empty() ? error.what() : stream.failure());
    }
    if (!stream.failure().empty()) throw WriteFailure(stream.failure());
}

}  // namespace

ImageFormat imageFormatOf(const std::string& path) {
    const std::string extension = extensionOf(path);
    if (extension == ".png") return ImageFormat::Png;
    if (extension == ".exr") return ImageFormat::Exr;
    throw CliError(path + ": cannot write " +
                   (extension.empty() ? "a file without an extension" : extension + " images") +
                   ": the supported ones are .png and .exr");
}

void checkWritable(const std::string& path) {
    std::string reason;
    int error = 0;
    if (!standin::canWriteWholeFile(path, &reason, &error)) {
        throw CliError(path + ": cannot write: " + reason, exitStatusOfErrno(error));
    }
}

void writeImage(const std::string& path, const Image& image, const ImageOptions& options) {
    writeImage(path, std::span<const Image>(&image, 1), options);
}

void writeTextFile(const std::string& path, const std::string& text) {
    writeWhole(path, [&](std::FILE* file) {
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            throw WriteFailure(std::strerror(errno));
        }
    });
}

void writeImage(const std::string& path, std::span<const Image> layers,
                const ImageOptions& options) {
    const ImageFormat format = imageFormatOf(path);
    for (const Image& image : layers) checkImage(image);
    if (format == ImageFormat::Png) {
        checkPng(layers);
        writeWhole(path, [&](std::FILE* file) { writePng(file, layers[0], options); });
    } else {
        checkExr(layers);
        writeWhole(path, [&](std::FILE* file) { writeExr(file, path, layers, options); });
    }
}

std::string encodePng(const Image& image, const ImageOptions& options) {
    checkImage(image);
    checkPng({&image, 1});
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&bytes, &size);
    if (memory == nullptr) {
        throw CliError(std::string("cannot encode a PNG image: ") + std::strerror(errno));
    }
    std::string failure;
    try {
        writePng(memory, image, options);
    } catch (const WriteFailure& error) {
        failure = error.what();
    }
    if (failure.empty() && std::ferror(memory) != 0) failure = "write error";
    // Closing sets the bytes and their size.
    if (std::fclose(memory) != 0 && failure.empty()) failure = std::strerror(errno);
    std::string encoded(bytes == nullptr ? "" : std::string(bytes, size));
    std::free(bytes);
    if (!failure.empty()) throw CliError("cannot encode a PNG image: " + failure);
    return encoded;
}

std::vector<std::string> exrChannelNamesOf(std::span<const Image> layers) {
    std::vector<std::string> names;
    for (const Image& image : layers) {
        const std::vector<std::string> own = exrChannelNames(image);
        names.insert(names.end(), own.begin(), own.end());
    }
    return names;
}

struct ImageRowWriter::State {
    std::string path;
    std::vector<Image> layers;
    ImageOptions options;
    ImageFormat format = ImageFormat::Png;
    standin::WholeFile whole;
    std::FILE* file = nullptr;
    // PNG
    PngState png;
    int bytes = 1;
    // EXR; the stream outlives the file, which writes its last table as it closes.
    std::unique_ptr<ExrFileStream> stream;
    std::unique_ptr<Imf::OutputFile> exr;
    std::int32_t rowsWritten = 0;
    std::string failure;  // the first, after which nothing more is written

    [[noreturn]] void fail(const std::string& reason) {
        if (failure.empty()) failure = reason.empty() ? "write error" : reason;
        throw CliError(path + ": cannot write: " + failure);
    }
    void checkLive() {
        if (!failure.empty()) throw CliError(path + ": cannot write: " + failure);
        if (std::ferror(file) != 0) fail("write error");
    }
    ~State() {
        exr.reset();  // before the stream it writes to
        if (png.png != nullptr) png_destroy_write_struct(&png.png, &png.info);
    }
};

ImageRowWriter::ImageRowWriter(const std::string& path, std::vector<Image> layers,
                               const ImageOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    s.layers = std::move(layers);
    s.options = options;
    s.format = imageFormatOf(path);
    for (const Image& image : s.layers) {
        if (image.width < 1 || image.height < 1 || image.channels < 1) {
            throw std::invalid_argument("image of " + std::to_string(image.width) + "x" +
                                        std::to_string(image.height) + " pixels of " +
                                        std::to_string(image.channels) + " channels");
        }
    }
    if (s.format == ImageFormat::Png) {
        checkPng(s.layers);
    } else {
        checkExr(s.layers);
    }
    std::string failure;
    if (!s.whole.open(path, &failure)) throw CliError(path + ": cannot write: " + failure);
    s.file = s.whole.stream();
    if (s.file == nullptr) throw CliError(path + ": cannot write: " + std::strerror(errno));
    if (s.format == ImageFormat::Png) {
        const Image& image = s.layers[0];
        s.bytes = std::holds_alternative<std::span<const std::uint16_t>>(image.samples) ? 2 : 1;
        s.png.png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.png, onPngError, onPngWarning);
        if (s.png.png == nullptr) s.fail("out of memory");
        s.png.info = png_create_info_struct(s.png.png);
        if (s.png.info == nullptr) s.fail("out of memory");
        if (!startPng(&s.png, s.file, image, s.bytes, std::clamp(options.zlibLevel, 0, 9))) {
            s.fail(s.png.error);
        }
        return;
    }
    const int threads = std::max(1, options.threads);
    growExrThreads(threads);
    s.stream = std::make_unique<ExrFileStream>(s.file, path);
    try {
        s.exr = std::make_unique<Imf::OutputFile>(*s.stream, exrHeader(s.layers, options),
                                                  threads > 1 ? threads : 0);
    } catch (const WriteFailure& error) {
        s.fail(error.what());
    } catch (const std::exception& error) {
        s.fail(s.stream->failure().empty() ? error.what() : s.stream->failure());
    }
}

ImageRowWriter::~ImageRowWriter() = default;

void ImageRowWriter::write(std::int32_t rows, std::span<const ImageSamples> layerRows) {
    State& s = *state_;
    s.checkLive();
    if (rows < 0 || s.rowsWritten + rows > s.layers[0].height ||
        layerRows.size() != s.layers.size()) {
        throw std::invalid_argument("image rows beyond the image's, or not one span a layer");
    }
    for (std::size_t k = 0; k < s.layers.size(); ++k) {
        const Image& image = s.layers[k];
        if (layerRows[k].index() != image.samples.index() ||
            sampleCount(layerRows[k]) != std::size_t(rows) * image.width * image.channels) {
            throw std::invalid_argument("image rows: not rows x width x channels samples");
        }
    }
    if (rows == 0) return;
    if (s.format == ImageFormat::Png) {
        const Image& image = s.layers[0];
        const auto* samples =
            s.bytes == 2 ? reinterpret_cast<const std::uint8_t*>(
                               std::get<std::span<const std::uint16_t>>(layerRows[0]).data())
                         : std::get<std::span<const std::uint8_t>>(layerRows[0]).data();
        const std::size_t rowBytes = std::size_t(image.width) * image.channels * s.bytes;
        if (!writePngRowsOf(&s.png, samples, rowBytes, rows)) s.fail(s.png.error);
    } else {
        std::vector<const float*> samples;
        for (const ImageSamples& layer : layerRows) {
            samples.push_back(std::get<std::span<const float>>(layer).data());
        }
        try {
            s.exr->setFrameBuffer(exrFrame(s.layers, samples, s.rowsWritten));
            s.exr->writePixels(rows);
        } catch (const WriteFailure& error) {
            s.fail(error.what());
        } catch (const std::exception& error) {
            s.fail(s.stream->failure().empty() ? error.what() : s.stream->failure());
        }
    }
    s.rowsWritten += rows;
    if (std::ferror(s.file) != 0) s.fail("write error");
}

void ImageRowWriter::commit() {
    State& s = *state_;
    s.checkLive();
    if (s.rowsWritten != s.layers[0].height) {
        throw std::invalid_argument("an image committed before its last row");
    }
    if (s.format == ImageFormat::Png) {
        if (!endPng(&s.png)) s.fail(s.png.error);
    } else {
        try {
            s.exr.reset();  // writes the table of line offsets
        } catch (const std::exception& error) {
            s.fail(s.stream->failure().empty() ? error.what() : s.stream->failure());
        }
        if (!s.stream->failure().empty()) s.fail(s.stream->failure());
    }
    if (std::ferror(s.file) != 0) s.fail("write error");
    std::string failure;
    if (!s.whole.commit(&failure)) s.fail(failure);
}

}  // namespace tarnixcli
