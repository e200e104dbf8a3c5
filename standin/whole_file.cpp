// SPDX-License-Identifier: Apache-2.0
// Files written whole: the temporary in the target's folder, unnamed or under an unpredictable
// exclusive name, synced and renamed into place, and the leftovers of killed writers cleared.
#include "standin/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>  // kill
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace standin {

namespace {

constexpr char MARK[] = ".tarnix-";
constexpr char SUFFIX[] = ".tmp";
constexpr std::size_t TAG_DIGITS = 8;
constexpr std::size_t RANDOM_DIGITS = 16;
constexpr std::size_t MAX_PID_DIGITS = 10;
// Fresh names tried when one is taken: a taken random name is someone's plant or a bug.
constexpr int NAME_TRIES = 16;

std::atomic<bool> unnamedTemporaries{true};

std::string reasonOf(int error) { return std::strerror(error); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool allOf(std::string_view text, bool (*test)(char)) {
    for (const char c : text) {
        if (!test(c)) return false;
    }
    return true;
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::string hex(std::uint64_t value, std::size_t digits) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (std::size_t i = digits; i-- > 0; value >>= 4) text[i] = DIGITS[value & 15];
    return text;
}

/// 64 random bits: getrandom's, or, where it has none to give, the clock's and a counter's.
std::uint64_t randomBits() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == sizeof value) return value;
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    value = std::uint64_t(now) ^ (std::uint64_t(::getpid()) << 40) ^
            (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    return value;
}

std::string readSmallFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, std::size_t(n)) : "";
}

std::string readLink(const char* path) {
    char buffer[128];
    const ssize_t n = ::readlink(path, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, std::size_t(n)) : "";
}

std::string computeMachineTag() {
    const std::string boot = readSmallFile("/proc/sys/kernel/random/boot_id");
    const std::string pids = readLink("/proc/self/ns/pid");
    // Without both, no other process can be judged by its PID: a tag of this process alone
    // leaves every other temporary to the age rule.
    const std::string key =
        boot.empty() || pids.empty() ? hex(randomBits(), RANDOM_DIGITS) : boot + "/" + pids;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hex(hash, TAG_DIGITS);
}

/// Whether the writer of a temporary is gone: one of this machine and PID namespace when its
/// process no longer exists; another's when the file has not changed for a long time.
bool writerIsGone(unsigned long pid, const std::string& tag, std::time_t age) {
    if (tag != machineTag()) return age >= LEFTOVER_AGE_SECONDS;
    if (pid == static_cast<unsigned long>(::getpid())) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

/// Removes the leftover temporaries of the folder at `path`, once per folder in a process: a
/// folder by its path and its identity, so that a new folder in the place of one removed is
/// cleared too.
void clearLeftovers(int folder, const std::string& path) {
    struct stat self {};
    if (::fstat(folder, &self) != 0) return;
    static std::mutex lock;
    static std::set<std::tuple<std::string, dev_t, ino_t>> cleared;
    const std::lock_guard<std::mutex> guard(lock);
    if (!cleared.insert({path, self.st_dev, self.st_ino}).second) return;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        unsigned long pid = 0;
        std::string tag;
        if (!isTemporaryName(entry->d_name, &pid, &tag)) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        if (writerIsGone(pid, tag, now - info.st_mtime)) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

/// The folder part of a path ("." for none) and its last part.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::string machineTag() {
    static const std::string tag = computeMachineTag();
    return tag;
}

std::string temporaryName(const std::string& name) {
    // Appended piece by piece: GCC 12 reports overlaps that cannot happen in a chain of +.
    std::string temporary = ".";
    temporary.append(name, 0, MAX_NAME_IN_TEMPORARY)
        .append(MARK)
        .append(machineTag())
        .append("-")
        .append(std::to_string(::getpid()))
        .append("-")
        .append(hex(randomBits(), RANDOM_DIGITS))
        .append(SUFFIX);
    return temporary;
}

bool isTemporaryName(std::string_view name, unsigned long* pid, std::string* tag) {
    const std::size_t suffix = std::strlen(SUFFIX), mark = std::strlen(MARK);
    if (name.size() < 2 + mark + TAG_DIGITS + 3 + RANDOM_DIGITS + suffix || name[0] != '.') {
        return false;
    }
    if (name.substr(name.size() - suffix) != SUFFIX) return false;
    std::string_view rest = name.substr(0, name.size() - suffix);
    const std::string_view random = rest.substr(rest.size() - RANDOM_DIGITS);
    rest.remove_suffix(RANDOM_DIGITS);
    if (!allOf(random, isHexDigit) || rest.back() != '-') return false;
    rest.remove_suffix(1);
    const std::size_t dash = rest.find_last_of('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view digits = rest.substr(dash + 1);
    if (digits.empty() || digits.size() > MAX_PID_DIGITS || digits[0] == '0' ||
        !allOf(digits, isDecimalDigit)) {
        return false;
    }
    rest = rest.substr(0, dash);
    if (rest.size() < 1 + mark + TAG_DIGITS) return false;
    const std::string_view tagText = rest.substr(rest.size() - TAG_DIGITS);
    rest.remove_suffix(TAG_DIGITS);
    if (!allOf(tagText, isHexDigit) || rest.substr(rest.size() - mark) != MARK) return false;
    rest.remove_suffix(mark);
    const std::string_view target = rest.substr(1);
    if (target.empty() || target.size() > MAX_NAME_IN_TEMPORARY) return false;
    const unsigned long value = std::stoul(std::string(digits));
    if (value > 0x7fffffffUL) return false;
    if (pid != nullptr) *pid = value;
    if (tag != nullptr) *tag = std::string(tagText);
    return true;
}

void setUnnamedTemporaries(bool enabled) { unnamedTemporaries = enabled; }

WholeFile::~WholeFile() { discard(); }

bool WholeFile::open(const std::string& path, std::string* reason) {
    discard();
    const auto [folder, name] = splitPath(path);
    if (name.empty() || name == "." || name == "..") {
        *reason = reasonOf(openError_ = EISDIR);
        return false;
    }
    name_ = name;
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written but not listed: no leftovers cleared, no sync of it.
    if (folder_ < 0 && errno == EACCES) {
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder_ < 0) {
        *reason = reasonOf(openError_ = errno);
        return false;
    }
    clearLeftovers(folder_, folder);
    if (unnamedTemporaries) {
        fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *reason = reasonOf(openError_ = errno);
            discard();
            return false;
        }
    }
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        const std::string temporary = temporaryName(name_);
        fd_ = ::openat(folder_, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = temporary;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *reason = reasonOf(openError_ = errno);
    discard();
    return false;
}

std::FILE* WholeFile::stream() {
    if (stream_ != nullptr || fd_ < 0) return stream_;
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    stream_ = ::fdopen(copy, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        ::close(copy);
        errno = error;
    }
    return stream_;
}

bool WholeFile::closeStream(std::string* reason) {
    if (stream_ == nullptr) return true;
    std::FILE* stream = std::exchange(stream_, nullptr);
    const bool flushed = std::fflush(stream) == 0;
    const int error = errno;
    const bool clean = std::ferror(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (flushed && clean && closed) return true;
    *reason = !flushed ? reasonOf(error) : !clean ? "write error" : reasonOf(errno);
    return false;
}

/// Gives the temporary its name: an unnamed one a hidden unique name first, since a link
/// cannot replace a name; then the rename over the target.
bool WholeFile::putInPlace(std::string* reason) {
    for (int attempt = 0; temporary_.empty() && attempt < NAME_TRIES; ++attempt) {
        const std::string temporary = temporaryName(name_);
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        int linked =
            ::linkat(AT_FDCWD, self.c_str(), folder_, temporary.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc, the descriptor itself (which needs the right to read any file).
        if (linked != 0 && errno == ENOENT) {
            linked = ::linkat(fd_, "", folder_, temporary.c_str(), AT_EMPTY_PATH);
        }
        if (linked == 0) {
            temporary_ = temporary;
        } else if (errno != EEXIST) {
            *reason = reasonOf(errno);
            return false;
        }
    }
    if (temporary_.empty()) {
        *reason = reasonOf(EEXIST);
        return false;
    }
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
        *reason = reasonOf(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

bool WholeFile::commit(std::string* reason) {
    if (fd_ < 0) {
        *reason = reasonOf(EBADF);
        return false;
    }
    bool whole = closeStream(reason);
    if (whole && ::fsync(fd_) != 0) {
        *reason = reasonOf(errno);
        whole = false;
    }
    whole = whole && putInPlace(reason);
    if (!whole) {
        discard();
        return false;
    }
    ::close(std::exchange(fd_, -1));
    // The rename lasts once the folder is synced; a folder that cannot be synced (opened
    // only as a path, or on a filesystem without the call) is left to the system.
    const bool synced = ::fsync(folder_) == 0 || errno == EBADF || errno == EINVAL ||
                        errno == EOPNOTSUPP || errno == EROFS;
    const int error = errno;
    discard();
    if (!synced) *reason = reasonOf(error);
    return synced;
}

void WholeFile::discard() {
    if (stream_ != nullptr) std::fclose(std::exchange(stream_, nullptr));
    if (!temporary_.empty() && folder_ >= 0) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

bool writeWholeFile(const std::string& path, std::string_view bytes, std::string* reason) {
    WholeFile file;
    if (!file.open(path, reason)) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.descriptor(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *reason = reasonOf(n < 0 ? errno : EIO);
            return false;
        }
        done += std::size_t(n);
    }
    return file.commit(reason);
}

bool canWriteWholeFile(const std::string& path, std::string* reason, int* error) {
    WholeFile file;
    const bool opened = file.open(path, reason);
    if (!opened && error != nullptr) *error = file.openError();
    return opened;
}

}  // namespace standin
