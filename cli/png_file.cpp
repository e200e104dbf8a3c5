/*
 * Encodes PNG images with stb_image_write into a temporary file and moves the result over the
 * target in one rename, so a failed encode leaves an earlier image untouched. The early check
 * tries the same temporary name that the later write uses.
 */
#include "cli/png_file.h"

#include <unistd.h>  // getpid

#include <cerrno>
#include <cstdio>
#include <cstring>  // std::strerror

#include "cli/cli_error.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tarnixcli {

namespace {

std::string temporaryPath(const std::string& path) {
    // Staying in the target's folder keeps the rename within one directory; the process id keeps
    // concurrent processes apart.
    return path + ".tmp" + std::to_string(::getpid());
}

}  // namespace

void checkWritable(const std::string& path) {
    const std::string temporary = temporaryPath(path);
    // Opening `path` itself with "wb" would empty an image already there.
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) throw CliError(path + ": cannot write: " + std::strerror(errno));
    std::fclose(file);
    std::remove(temporary.c_str());
}

void writePng(const std::string& path, std::int32_t width, std::int32_t height,
              const std::vector<std::uint8_t>& rgba) {
    const std::string temporary = temporaryPath(path);
    if (stbi_write_png(temporary.c_str(), width, height, 4, rgba.data(), width * 4) == 0) {
        // Saved first, because std::remove may overwrite errno before the message is built.
        const int error = errno;
        std::remove(temporary.c_str());
        throw CliError(path + ": cannot write: " + std::strerror(error));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        throw CliError(path + ": cannot write: " + std::strerror(error));
    }
}

}  // namespace tarnixcli
