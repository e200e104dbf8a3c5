// SPDX-License-Identifier: Apache-2.0
// The import in a child process: the child, its limits and its answer; the caller, which
// waits for the answer within the time allowed and checks every part of it.
#include "meshfile/contained_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>  // std::strtoull
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "meshfile/phases.h"

namespace meshfile {

namespace {

// Sanitizer runtimes reserve terabytes of address space for their shadow memory, which a
// limit on the address space would refuse at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// How the child ends besides answering (exit status 0) or being ended by a signal.
constexpr int EXIT_NO_MEMORY = 70;  // an allocation was refused
constexpr int EXIT_THROWN = 71;     // another exception left the import
constexpr int EXIT_NO_ANSWER = 72;  // the answer could not be written

// The answer, in this machine's byte order (the child is this very program). A header of
// 64-bit words, then the data its counts give, then the end of the stream:
//   MAGIC, REFUSAL, length, and the error line's bytes; or
//   MAGIC, MESH, skipped primitives, points, polygons, corners, parts, object starts,
//   material starts; then the points (3 floats each), each polygon's corner count (32 bits),
//   every corner's point index (32 bits), when `parts` has them every corner's normal
//   (3 floats) and texture coordinates (2 floats), and then each object start and each
//   material start as its polygon, its name's length and the name's bytes.
constexpr std::uint64_t MAGIC = 0x31304d5854584e54;  // "TNXTXM01"
constexpr std::uint64_t REFUSAL = 1, MESH = 2;
constexpr std::uint64_t HAS_NORMALS = 1, HAS_UVS = 2;
constexpr std::uint64_t MOST_ERROR_BYTES = 1 << 16;
constexpr std::uint64_t MOST_NAME_BYTES = 1 << 16;  // of an object's or a material's name

const char* formatName(ImportFormat format) {
    switch (format) {
        case ImportFormat::Ply:
            return "PLY";
        case ImportFormat::Stl:
            return "STL";
        case ImportFormat::Off:
            return "OFF";
        case ImportFormat::Gltf:
            return "glTF";
        case ImportFormat::Fbx:
            return "FBX";
        case ImportFormat::Collada:
            return "Collada";
        case ImportFormat::ThreeDs:
            return "3DS";
    }
    return "mesh";
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "segmentation fault";
        case SIGABRT:
            return "aborted";
        case SIGBUS:
            return "bus error";
        case SIGFPE:
            return "arithmetic fault";
        case SIGILL:
            return "illegal instruction";
        case SIGTRAP:
            return "trap";
        case SIGSYS:
            return "bad system call";
        case SIGKILL:
            return "killed";
        case SIGXFSZ:
            return "file size limit exceeded";
        case SIGPIPE:
            return "broken pipe";
    }
    return nullptr;
}

std::string byteCount(std::uint64_t bytes) {
    if (bytes % (std::uint64_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (std::uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The child

/// Writes through a buffer to a descriptor; false once a write failed.
class AnswerWriter {
  public:
    explicit AnswerWriter(int fd) : fd_(fd) { buffer_.reserve(SIZE); }

    template <typename T>
    void put(const T& value) {
        putBytes(&value, sizeof value);
    }
    void putBytes(const void* data, std::size_t size) {
        const char* bytes = static_cast<const char*>(data);
        if (size >= SIZE && flush()) {  // straight from its place
            writeAll(bytes, size);
            return;
        }
        while (size > 0) {
            const std::size_t room = std::min(size, SIZE - buffer_.size());
            buffer_.insert(buffer_.end(), bytes, bytes + room);
            bytes += room;
            size -= room;
            if (buffer_.size() == SIZE) flush();
        }
    }
    bool flush() {
        writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return good_;
    }

  private:
    void writeAll(const char* bytes, std::size_t size) {
        for (std::size_t at = 0; good_ && at < size;) {
            const ssize_t wrote = ::write(fd_, bytes + at, size - at);
            if (wrote > 0) {
                at += static_cast<std::size_t>(wrote);
            } else if (wrote < 0 && errno != EINTR) {
                good_ = false;
            }
        }
    }

    static constexpr std::size_t SIZE = 1 << 16;
    int fd_;
    std::vector<char> buffer_;
    bool good_ = true;
};

bool writeRefusal(int fd, const std::string& error) {
    AnswerWriter out(fd);
    const std::string_view text(error.data(),
                                std::min<std::size_t>(error.size(), MOST_ERROR_BYTES));
    for (std::uint64_t word : {MAGIC, REFUSAL, std::uint64_t(text.size())}) out.put(word);
    out.putBytes(text.data(), text.size());
    return out.flush();
}

void writeStarts(AnswerWriter* out, const std::vector<NamedStart>& starts) {
    for (const NamedStart& start : starts) {
        const std::size_t bytes = std::min<std::size_t>(start.name.size(), MOST_NAME_BYTES);
        out->put(std::uint64_t(start.polygon));
        out->put(std::uint64_t(bytes));
        out->putBytes(start.name.data(), bytes);
    }
}

bool writeMesh(int fd, const Mesh& mesh, const ImportStats& stats) {
    AnswerWriter out(fd);
    std::uint64_t corners = 0;
    for (const auto& polygon : mesh.polygons) corners += polygon.size();
    const std::uint64_t parts =
        (mesh.normals.empty() ? 0 : HAS_NORMALS) | (mesh.uvs.empty() ? 0 : HAS_UVS);
    for (std::uint64_t word :
         {MAGIC, MESH, std::uint64_t(stats.skippedPrimitives), std::uint64_t(mesh.points.size()),
          std::uint64_t(mesh.polygons.size()), corners, parts,
          std::uint64_t(stats.objects.objects.size()),
          std::uint64_t(stats.objects.materials.size())}) {
        out.put(word);
    }
    out.putBytes(mesh.points.data(), mesh.points.size() * sizeof(mesh.points[0]));
    for (const auto& polygon : mesh.polygons) out.put(static_cast<std::uint32_t>(polygon.size()));
    for (const auto& polygon : mesh.polygons) {
        out.putBytes(polygon.data(), polygon.size() * sizeof(polygon[0]));
    }
    for (const auto& normals : mesh.normals) {
        out.putBytes(normals.data(), normals.size() * sizeof(normals[0]));
    }
    for (const auto& uvs : mesh.uvs) out.putBytes(uvs.data(), uvs.size() * sizeof(uvs[0]));
    writeStarts(&out, stats.objects.objects);
    writeStarts(&out, stats.objects.materials);
    return out.flush();
}

/// Bytes of address space this process holds (the first figure of /proc/self/statm, in
/// pages); 0 when unknown.
std::uint64_t addressSpaceBytes() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::strtoull(text, nullptr, 10) * std::uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

/// Lowers a limit of this process to `soft` and `hard`, where it is not lower already.
void limit(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit now {};
    if (::getrlimit(resource, &now) != 0) return;
    if (now.rlim_max != RLIM_INFINITY) hard = std::min(hard, now.rlim_max);
    if (now.rlim_cur != RLIM_INFINITY) soft = std::min(soft, now.rlim_cur);
    soft = std::min(soft, hard);
    const struct rlimit wanted = {soft, hard};
    ::setrlimit(resource, &wanted);
}

/// Leaves the child 0, 1 and 2 on /dev/null and `answer` as descriptor 3, nothing else.
void keepOnlyAnswer(int answer) {
    const int moved = ::fcntl(answer, F_DUPFD, 3);  // above the standard streams
    const int null = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream < 3; ++stream) {
        if (null >= 0) {
            ::dup2(null, stream);
        } else {
            ::close(stream);
        }
    }
    if (moved != 3) ::dup2(moved, 3);
    ::close_range(4, ~0U, 0);
}

/// The signals the child ends by, and those a caller may have taken over, back to their
/// defaults, and none blocked: a fault ends the child by its signal, whatever handler the
/// caller (or a sanitizer's runtime) installed.
void defaultSignals() {
    for (int signal :
         {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGPIPE,
          SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD}) {
        std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

/// Refuses this process every change to the file system from now on: no file opened for
/// writing or truncated, nothing made, removed, linked or renamed (Landlock, where the
/// kernel has it; elsewhere the limit of 0 bytes on the size of files written still holds).
void refuseWrites() {
    constexpr std::uint64_t TRUNCATE = std::uint64_t(1) << 14;  // the kernel's third version
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1) return;
    std::uint64_t handled = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                            LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                            LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                            LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                            LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (version >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3) handled |= TRUNCATE;
    landlock_ruleset_attr rules{};
    rules.handled_access_fs = handled;  // handled and granted nowhere: refused everywhere
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &rules, sizeof rules, 0);
    if (ruleset < 0) return;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    }
    ::close(static_cast<int>(ruleset));
}

[[noreturn]] void runChild(ImportFunction import, int answer, pid_t parent, const std::string& path,
                           ImportFormat format, const ImportLimits& limits,
                           const ImportContainment& containment) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with its caller
    if (::getppid() != parent) ::_exit(EXIT_NO_ANSWER);
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file, even through a core-dump pipe
    keepOnlyAnswer(answer);
    refuseWrites();
    defaultSignals();
    limit(RLIMIT_CORE, 0, 0);
    limit(RLIMIT_FSIZE, 0, 0);
    limit(RLIMIT_NOFILE, containment.openFiles, containment.openFiles);
    limit(RLIMIT_CPU, containment.seconds, rlim_t(containment.seconds) + 1);
    if (!SANITIZED) {
        const std::uint64_t most = addressSpaceBytes() + containment.memoryBytes;
        limit(RLIMIT_AS, most, most);
    }
    Mesh mesh;
    ImportStats stats;
    std::string error;
    bool loaded = false;
    try {
        loaded = import(path, format, limits, &mesh, &stats, &error);
    } catch (const std::bad_alloc&) {
        ::_exit(EXIT_NO_MEMORY);
    } catch (const std::exception& thrown) {
        error =
            path + ": the " + formatName(format) + " importer failed: " + oneLine(thrown.what());
    } catch (...) {
        ::_exit(EXIT_THROWN);
    }
    // The library catches what its importer throws, a refused allocation among it, and
    // gives its text as the error.
    if (!loaded && error == path + ": std::bad_alloc") ::_exit(EXIT_NO_MEMORY);
    bool answered = false;
    try {
        answered = loaded ? writeMesh(3, mesh, stats) : writeRefusal(3, error);
    } catch (const std::bad_alloc&) {
        ::_exit(EXIT_NO_MEMORY);
    }
    ::_exit(answered ? 0 : EXIT_NO_ANSWER);
}

// The caller

using Clock = std::chrono::steady_clock;

/// Resident bytes of process `pid` (the second figure of its statm); 0 when unknown.
std::uint64_t residentBytes(pid_t pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/statm";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    return std::strtoull(end, nullptr, 10) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

enum class Ending { Ended, TimedOut, OverMemory, Malformed };

/// The child's answer as it comes, within the time allowed and (under a sanitizer, where
/// the child's address space is not limited) while the child holds no more memory than
/// allowed. Large parts are read straight into their place.
class AnswerReader {
  public:
    AnswerReader(pid_t child, int fd, const ImportContainment& containment,
                 Clock::time_point deadline)
        : child_(child),
          fd_(fd),
          containment_(containment),
          deadline_(deadline),
          buffer_(1 << 16) {}

    /// Fills `bytes` bytes at `out`; false when the answer ends before or the reading stops.
    bool take(void* out, std::size_t bytes);
    template <typename T>
    bool take(T* value) {
        return take(value, sizeof *value);
    }
    /// Whether the answer ends here: the child closes it with nothing more.
    bool atEnd();
    /// Why the reading stopped: Ended unless the time ran out or the memory was passed.
    Ending ending() const { return ending_; }

  private:
    /// Waits for bytes to read; false when the reading stops first.
    bool readable();
    /// Reads at most `bytes` into `out`; 0 at the answer's end or when the reading stops.
    std::size_t readSome(char* out, std::size_t bytes);

    pid_t child_;
    int fd_;
    const ImportContainment& containment_;
    Clock::time_point deadline_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, end_ = 0;  // the bytes read and not yet taken
    Ending ending_ = Ending::Ended;
};

bool AnswerReader::readable() {
    constexpr long long WATCH_MS = 20;  // how often resident memory is looked at
    for (;;) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
            ending_ = Ending::TimedOut;
            return false;
        }
        pollfd ready = {fd_, POLLIN, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(SANITIZED ? std::min(left, WATCH_MS) : left));
        if (SANITIZED && residentBytes(child_) > containment_.memoryBytes) {
            ending_ = Ending::OverMemory;
            return false;
        }
        if (polled > 0) return true;  // readable, or closed
    }
}

std::size_t AnswerReader::readSome(char* out, std::size_t bytes) {
    for (;;) {
        if (ending_ != Ending::Ended || !readable()) return 0;
        const ssize_t got = ::read(fd_, out, bytes);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) return 0;
    }
}

bool AnswerReader::take(void* out, std::size_t bytes) {
    char* to = static_cast<char*>(out);
    const std::size_t buffered = std::min(bytes, end_ - at_);
    std::memcpy(to, buffer_.data() + at_, buffered);
    at_ += buffered;
    to += buffered;
    bytes -= buffered;
    while (bytes >= buffer_.size()) {  // straight into place
        const std::size_t got = readSome(to, bytes);
        if (got == 0) return false;
        to += got;
        bytes -= got;
    }
    while (bytes > 0) {
        at_ = 0;
        end_ = readSome(buffer_.data(), buffer_.size());
        if (end_ == 0) return false;
        const std::size_t part = std::min(bytes, end_);
        std::memcpy(to, buffer_.data(), part);
        at_ = part;
        to += part;
        bytes -= part;
    }
    return true;
}

bool AnswerReader::atEnd() {
    if (at_ != end_) return false;
    char more = 0;
    return readSome(&more, 1) == 0 && ending_ == Ending::Ended;
}

/// Takes `count` values into `values`, growing it as they come.
template <typename T>
bool takeValues(AnswerReader* in, std::uint64_t count, std::vector<T>* values) {
    constexpr std::size_t STEP = 1 << 16;
    values->reserve(count);
    for (std::size_t have = 0; have < count;) {
        const std::size_t part = std::min<std::uint64_t>(STEP, count - have);
        values->resize(have + part);
        if (!in->take(values->data() + have, part * sizeof(T))) return false;
        have += part;
    }
    return true;
}

/// Takes per corner values, a list per polygon of its corner count; the values grow as they
/// come, as an answer may end early.
template <typename T>
bool takeCorners(AnswerReader* in, const std::vector<std::uint32_t>& sizes, CornerTable<T>* lists) {
    lists->reserve(sizes.size(), 0);
    for (std::uint32_t size : sizes) {
        lists->appendSized(size);
        if (!in->take(lists->back().data(), size * sizeof(T))) return false;
    }
    return true;
}

/// `count` object or material starts of a mesh of `polygons` polygons, in polygon order,
/// grown as they come; false when the answer ends before or, with `fault` set, when a start
/// is past the polygons, out of order or of a name too long.
bool takeStarts(AnswerReader* in, std::uint64_t count, std::uint64_t polygons,
                std::vector<NamedStart>* starts, std::string* fault) {
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t polygon = 0, bytes = 0;
        if (!in->take(&polygon) || !in->take(&bytes)) return false;
        if (polygon > polygons || (!starts->empty() && polygon < starts->back().polygon)) {
            *fault = "an object or material start out of order or past the polygons";
            return false;
        }
        if (bytes > MOST_NAME_BYTES) {
            *fault = "a name of " + std::to_string(bytes) + " bytes";
            return false;
        }
        NamedStart start;
        start.polygon = static_cast<std::size_t>(polygon);
        start.name.resize(bytes);
        if (!in->take(start.name.data(), bytes)) return false;
        starts->push_back(std::move(start));
    }
    return true;
}

/// The mesh of an answer, after its first two words, every part checked as it comes;
/// false when it ends before or, with `fault` set, when a part is not what the header says.
bool receiveMesh(AnswerReader* in, const ImportLimits& limits, Mesh* mesh, ImportStats* stats,
                 std::string* fault) {
    std::uint64_t skipped = 0, points = 0, polygons = 0, corners = 0, parts = 0, objects = 0,
                  materials = 0;
    for (std::uint64_t* word :
         {&skipped, &points, &polygons, &corners, &parts, &objects, &materials}) {
        if (!in->take(word)) return false;
    }
    if (points > limits.points || polygons > limits.polygons) {
        *fault = "more points or polygons than the limits";
        return false;
    }
    if (corners / 3 < polygons ||
        corners / std::max<std::uint64_t>(polygons, 1) > std::uint64_t(limits.polygonSize)) {
        *fault = "a corner count that the polygons cannot have";
        return false;
    }
    if (parts > (HAS_NORMALS | HAS_UVS) || (parts != 0 && polygons == 0)) {
        *fault = "normals or texture coordinates of no polygon";
        return false;
    }
    if (!takeValues(in, points, &mesh->points)) return false;
    for (const auto& p : mesh->points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            *fault = "a point that is not finite";
            return false;
        }
    }
    std::vector<std::uint32_t> sizes;
    if (!takeValues(in, polygons, &sizes)) return false;
    std::uint64_t total = 0;
    for (std::uint32_t size : sizes) {
        if (size < 3 || size > limits.polygonSize) {
            *fault = "a polygon of " + std::to_string(size) + " corners";
            return false;
        }
        total += size;
    }
    if (total != corners) {
        *fault = "polygons of other corner counts than the header's";
        return false;
    }
    if (!takeCorners(in, sizes, &mesh->polygons)) return false;
    for (const auto& polygon : mesh->polygons) {
        for (std::uint32_t index : polygon) {
            if (index >= points) {
                *fault = "a polygon corner past the points";
                return false;
            }
        }
    }
    if ((parts & HAS_NORMALS) != 0 && !takeCorners(in, sizes, &mesh->normals)) return false;
    if ((parts & HAS_UVS) != 0 && !takeCorners(in, sizes, &mesh->uvs)) return false;
    if (!takeStarts(in, objects, polygons, &stats->objects.objects, fault) ||
        !takeStarts(in, materials, polygons, &stats->objects.materials, fault)) {
        return false;
    }
    stats->skippedPrimitives = static_cast<std::size_t>(skipped);
    return true;
}

/// What the child answered: its error, or its mesh.
struct Answer {
    bool refused = false;
    std::string error;
    Mesh mesh;
    ImportStats stats;
};

/// The whole answer, every part checked; false when it ends before, the reading stops or,
/// with `fault` set, when it is malformed.
bool receive(AnswerReader* in, const ImportLimits& limits, Answer* answer, std::string* fault) {
    std::uint64_t magic = 0, kind = 0;
    if (!in->take(&magic) || !in->take(&kind)) return false;
    if (magic != MAGIC || (kind != REFUSAL && kind != MESH)) {
        *fault = "it does not begin as an answer";
        return false;
    }
    answer->refused = kind == REFUSAL;
    if (answer->refused) {
        std::uint64_t bytes = 0;
        if (!in->take(&bytes)) return false;
        if (bytes > MOST_ERROR_BYTES) {
            *fault = "an error of " + std::to_string(bytes) + " bytes";
            return false;
        }
        answer->error.resize(bytes);
        if (!in->take(answer->error.data(), bytes)) return false;
    } else if (!receiveMesh(in, limits, &answer->mesh, &answer->stats, fault)) {
        return false;
    }
    if (in->atEnd()) return true;
    if (in->ending() == Ending::Ended) *fault = "more bytes than its header gives";
    return false;
}

struct ChildEnd {
    Ending ending = Ending::Ended;
    std::string fault;      // what is malformed
    bool complete = false;  // the whole answer came
    bool waited = false;    // `status` is the child's, as waitpid gives it
    int status = 0;
    struct rusage usage {};  // the child's, when waited
};

/// Reaps the child: waits for one that closed its end of the answer to exit, within the
/// time left; kills any other first.
void reap(pid_t child, Clock::time_point deadline, ChildEnd* end) {
    bool gone = false;  // reaped already: a caller that ignores SIGCHLD has it reaped
    if (end->ending == Ending::Ended) {
        // Its descriptor is readable once it has exited; without one, it is looked at each
        // millisecond.
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        while (!end->waited && !gone) {
            const pid_t reaped = ::wait4(child, &end->status, WNOHANG, &end->usage);
            end->waited = reaped == child;
            gone = reaped < 0 && errno != EINTR;
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (reaped != 0 || left <= 0) break;
            pollfd ready = {exited, POLLIN, 0};
            ::poll(&ready, exited >= 0 ? 1 : 0, exited >= 0 ? static_cast<int>(left) : 1);
        }
        if (exited >= 0) ::close(exited);
        if (end->waited || gone) return;
        end->ending = Ending::TimedOut;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

/// The one line for a child that ended without its whole answer and a clean exit; empty
/// when it gave both.
std::string failure(const ChildEnd& end, ImportFormat format,
                    const ImportContainment& containment) {
    const std::string importer = std::string("the ") + formatName(format) + " importer";
    const std::string cannot = "; the file is damaged or uses a feature it cannot read";
    const std::string timedOut = importer + " did not finish within the limit of " +
                                 std::to_string(containment.seconds) +
                                 (containment.seconds == 1 ? " second" : " seconds") + cannot;
    const std::string overMemory = importer + " needed more memory than the limit of " +
                                   byteCount(containment.memoryBytes) + cannot;
    switch (end.ending) {
        case Ending::TimedOut:
            return timedOut;
        case Ending::OverMemory:
            return overMemory;
        case Ending::Malformed:
            return importer + " gave a malformed answer (" + end.fault + ")";
        case Ending::Ended:
            break;
    }
    if (end.waited && WIFSIGNALED(end.status)) {
        const int signal = WTERMSIG(end.status);
        if (signal == SIGXCPU) return timedOut;  // of processor time
        const char* name = signalName(signal);
        return importer + " crashed (signal " + std::to_string(signal) +
               (name != nullptr ? std::string(", ") + name : std::string()) + ")" + cannot;
    }
    const int code = end.waited && WIFEXITED(end.status) ? WEXITSTATUS(end.status) : 0;
    if (code == EXIT_NO_MEMORY) return overMemory;
    if (code == EXIT_THROWN) return importer + " failed: it threw what is no exception" + cannot;
    if (code != 0) return importer + " stopped with exit status " + std::to_string(code) + cannot;
    if (!end.complete) return importer + " gave a malformed answer (it was cut short)";
    return "";
}

}  // namespace

bool canContainImport() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    int threads = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++threads;
    }
    ::closedir(tasks);
    return threads == 1;
}

bool importContained(const std::string& path, ImportFormat format, const ImportLimits& limits,
                     const ImportContainment& containment, Mesh* mesh, ImportStats* stats,
                     std::string* error) {
    return importContained(importMeshFile, path, format, limits, containment, mesh, stats, error);
}

bool importContained(ImportFunction import, const std::string& path, ImportFormat format,
                     const ImportLimits& limits, const ImportContainment& containment, Mesh* mesh,
                     ImportStats* stats, std::string* error) {
    if (!containment.contained || !canContainImport()) {
        return import(path, format, limits, mesh, stats, error);
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = path + ": cannot start the import: " + std::strerror(errno);
        return false;
    }
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads where it may grow
    const pid_t parent = ::getpid();
    const Clock::time_point started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        runChild(import, ends[1], parent, path, format, limits, containment);
    }
    const int forkError = errno;
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        *error = path + ": cannot start the import: " + std::strerror(forkError);
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(containment.seconds);
    AnswerReader in(child, ends[0], containment, deadline);
    Answer answer;
    ChildEnd end;
    end.complete = receive(&in, limits, &answer, &end.fault);
    end.ending = in.ending() != Ending::Ended ? in.ending()
                 : end.fault.empty()          ? Ending::Ended
                                              : Ending::Malformed;
    ::close(ends[0]);
    reap(child, deadline, &end);
    if (phasesOn() && end.waited) {
        std::uint64_t triangles = 0;
        for (const auto& polygon : answer.mesh.polygons) triangles += polygon.size() - 2;
        setPhaseTriangles(triangles);
        reportPhase("read (the child's peak)",
                    std::chrono::duration<double>(Clock::now() - started).count(),
                    std::uint64_t(end.usage.ru_maxrss) * 1024);
    }
    const std::string importer = std::string("the ") + formatName(format) + " importer";
    const std::string fault = failure(end, format, containment);
    if (!fault.empty()) {
        *error = path + ": " + fault;
        return false;
    }
    if (answer.refused) {
        *error = answer.error.rfind(path + ": ", 0) == 0
                     ? answer.error
                     : path + ": " + importer +
                           " gave a malformed answer (an error that does not name the file)";
        return false;
    }
    *mesh = std::move(answer.mesh);
    if (stats != nullptr) *stats = answer.stats;
    return true;
}

}  // namespace meshfile
