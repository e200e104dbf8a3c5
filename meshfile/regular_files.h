// SPDX-License-Identifier: Apache-2.0
// The file system the importer's library reads through: regular files within a size limit,
// read only, each judged on the descriptor it is read from before the library reads a byte.
#pragma once

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <cstdint>
#include <string>

namespace meshfile {

/// A descriptor of `path` opened for reading, or -1: with `refusal` set to why (naming the
/// path) when it is no regular file (a directory, a device, a pipe) or is larger than `most`
/// bytes, and with errno set and `refusal` left as it was when it cannot be opened. What is
/// not a regular file by its name is never opened; what is opened is opened without waiting
/// (a pipe without a writer cannot hold the open) and judged again by its descriptor, so a
/// file swapped for another between the look and the open is judged as what would be read.
int openRegularFile(const char* path, std::uint64_t most, std::string* refusal);

/// Every open of the library, for the file it was given and for each file that file names
/// (a glTF buffer, a texture), goes through openRegularFile. Nothing is written, made or
/// removed: an open for writing, making a folder and removing a file are refused.
class RegularFileSystem : public Assimp::IOSystem {
  public:
    explicit RegularFileSystem(std::uint64_t most) : most_(most) {}

    /// Whether the path names something, looked up without opening it.
    bool Exists(const char* file) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode) override;
    void Close(Assimp::IOStream* file) override { delete file; }
    bool CreateDirectory(const std::string& path) override;
    bool ChangeDirectory(const std::string& path) override;
    bool DeleteFile(const std::string& file) override;

    /// Why the last refused open was refused; empty when none was.
    const std::string& refusal() const { return refusal_; }

  private:
    std::uint64_t most_;
    std::string refusal_;
};

}  // namespace meshfile
