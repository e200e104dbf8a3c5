// SPDX-License-Identifier: Apache-2.0
// Regular files only, read only: the opens of the importer's library, each judged before it
// reads.
#include "meshfile/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace meshfile {

namespace {

/// Why a file of this kind and size is refused; empty when it is read.
std::string judge(const char* path, const struct stat& info, std::uint64_t most) {
    // The kind is judged before the size, because the size reported for a device or a pipe says
    // nothing about how much could be read from it.
    if (!S_ISREG(info.st_mode)) return std::string(path) + " is not a regular file";
    // A file of exactly `most` bytes passes.
    if (static_cast<std::uint64_t>(info.st_size) > most) {
        return std::string(path) + " is larger than the limit of " + std::to_string(most) +
               " bytes";
    }
    return "";
}

// A regular file read through stdio, its size taken when it was opened.
class RegularFileStream : public Assimp::IOStream {
  public:
    // Takes over `file`, which the destructor closes. Copying is deleted because two copies would
    // close it twice.
    RegularFileStream(std::FILE* file, std::size_t size) : file_(file), size_(size) {}
    ~RegularFileStream() override { std::fclose(file_); }
    RegularFileStream(const RegularFileStream&) = delete;
    RegularFileStream& operator=(const RegularFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t size, std::size_t count) override {
        // fread counts whole items, so an item cut off by the end of the file is not included.
        return size == 0 || count == 0 ? 0 : std::fread(buffer, size, count, file_);
    }
    std::size_t Write(const void*, std::size_t, std::size_t) override { return 0; }
    aiReturn Seek(std::size_t offset, aiOrigin origin) override {
        const int whence = origin == aiOrigin_SET   ? SEEK_SET
                           : origin == aiOrigin_CUR ? SEEK_CUR
                                                    : SEEK_END;
        // The offset arrives unsigned; a negative one that was wrapped into size_t turns negative
        // again in the cast to off_t.
        return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? aiReturn_SUCCESS
                                                                      : aiReturn_FAILURE;
    }
    std::size_t Tell() const override {
        const off_t at = ftello(file_);
        return at < 0 ? 0 : static_cast<std::size_t>(at);
    }
    // The size at opening; it does not follow later changes to the file.
    std::size_t FileSize() const override { return size_; }
    void Flush() override {}

  private:
    std::FILE* file_;
    std::size_t size_;
};

// The '+' catches modes such as "r+b", which have neither 'w' nor 'a'. A null mode counts as
// reading.
bool writes(const char* mode) {
    for (const char* c = mode; c != nullptr && *c != '\0'; ++c) {
        if (*c == 'w' || *c == 'a' || *c == '+') return true;
    }
    return false;
}

}  // namespace

int openRegularFile(const char* path, std::uint64_t most, std::string* refusal) {
    struct stat info {};
    // stat follows symbolic links, so a link is judged as its target.
    if (::stat(path, &info) != 0) return -1;
    std::string why = judge(path, info, most);
    if (why.empty()) {
        // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
        // descriptor out of programs started later.
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (::fstat(fd, &info) != 0) {
            // close may overwrite errno, and the caller is to see why fstat failed.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        why = judge(path, info, most);
        if (why.empty()) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The descriptor now belongs to the caller.
            return fd;
        }
        ::close(fd);
    }
    *refusal = why;
    // A refusal is no failed system call, so errno is given a value here, after the close that
    // could change it.
    errno = EACCES;
    return -1;
}

bool RegularFileSystem::Exists(const char* file) const {
    struct stat info {};
    return ::stat(file, &info) == 0;
}

Assimp::IOStream* RegularFileSystem::Open(const char* file, const char* mode) {
    // Turned away before the path is looked at, so nothing is created or truncated.
    if (writes(mode)) return nullptr;
    // A later successful open does not clear `refusal_`.
    const int fd = openRegularFile(file, most_, &refusal_);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Once fdopen succeeds the stream owns the descriptor, so only the failure path below closes
    // it directly.
    std::FILE* stream = ::fstat(fd, &info) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return new RegularFileStream(stream, static_cast<std::size_t>(info.st_size));
}

bool RegularFileSystem::CreateDirectory(const std::string&) { return false; }
bool RegularFileSystem::ChangeDirectory(const std::string&) { return false; }
bool RegularFileSystem::DeleteFile(const std::string&) { return false; }

}  // namespace meshfile
