// SPDX-License-Identifier: Apache-2.0
#include "cli/farm/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>  // std::strerror

#include "cli/files/cli_error.h"

// Starts a program with its standard streams on pipes, then serves those pipes from one poll loop
// until both outputs are closed, and last waits for the exit status. Input is fed in pieces
// between reads, so neither side can block the other on a full pipe, and a timed callback runs in
// the same loop on the calling thread. The input's write end is closed by the loop, the read ends
// of the outputs by the caller of the loop.
extern char** environ;

namespace tarnixcli {

namespace {

using Clock = std::chrono::steady_clock;

/// Writes what is left of `input` from `*written` to the pipe `fd` as far as it takes it
/// now; false once the program will read no more (it closed its end). SIGPIPE is blocked on
/// this thread while it writes, and one raised by the write is taken, so that a program that
/// ends early does not end tarnix.
bool feed(int fd, const std::string& input, std::size_t* written) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    ssize_t n = -1;
    do {
        n = ::write(fd, input.data() + *written, input.size() - *written);
    } while (n < 0 && errno == EINTR);
    const bool broken = n < 0 && errno == EPIPE;
    if (broken) {
        // A zero timeout takes a pending SIGPIPE without waiting. This has to happen while the
        // signal is still blocked: restoring the mask first would deliver it.
        const timespec now{0, 0};
        ::sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A write may take just part of the input; the rest goes out on a later round. A full pipe
    // moves nothing.
    if (n > 0) *written += static_cast<std::size_t>(n);
    return n >= 0 || errno == EAGAIN;
}

/// Feeds the input and reads both pipes until each output is closed, ticking meanwhile.
void collect(int inFd, int outFd, int errFd, ProgramRun* run, const ProgramIo& io) {
    // Without input inFd is -1, and poll passes over negative descriptors.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    std::string* texts[2] = {&run->out, &run->err};
    std::size_t written = 0;
    int delay = io.onTick ? io.firstTickMs : -1;
    Clock::time_point tick = Clock::now() + std::chrono::milliseconds(delay);
    for (int open = 2; open > 0;) {
        int timeout = -1;
        if (delay >= 0) {
            // Rounded up, so that poll does not wake a fraction of a millisecond early and spin
            // with a timeout of 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(tick - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = ::poll(fds, fds[2].fd >= 0 ? 3 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The clock decides, not poll's timeout, so a program that prints without pause still gets
        // its ticks. A negative answer turns ticking off, and poll then waits without limit.
        if (delay >= 0 && Clock::now() >= tick) {
            delay = io.onTick();
            tick = Clock::now() + std::chrono::milliseconds(delay);
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            // Closing the pipe is what tells the program its input has ended. Empty input gets
            // here too: a write of 0 bytes already equals its size.
            if (!feed(fds[2].fd, *io.input, &written) || written == io.input->size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // One read per pipe and round, so a busy output does not hold up the other pipe or the
            // input.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // End of file and read errors both retire the pipe; -1 makes poll skip it. The
            // descriptor itself is closed in runProgram.
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            texts[i]->append(buffer, static_cast<std::size_t>(got));
            // The callback gets the whole output so far, not just the new piece.
            if (i == 0 && io.onOut) io.onOut(run->out);
        }
    }
    // A program may close its outputs with input left over; it must still see the end of its
    // input, or the wait that follows could hang.
    if (fds[2].fd >= 0) ::close(fds[2].fd);
}

int waitFor(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::function<void(const std::string& out)>& onOut) {
    ProgramIo io;
    io.onOut = onOut;
    return runProgram(argv, cwd, io);
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const ProgramIo& io) {
    int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the program except as the duplicates made below. If it
    // inherited the write end of its own input, it would never read an end of file.
    if ((io.input && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw CliError("cannot run " + argv[0] + ": " + std::strerror(errno), EXIT_RETRY);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (io.input) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The folder changes in the child alone; tarnix keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself. A failure is not thrown: the caller gets
    // started == false and status -1.
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed on this side. While tarnix held a write end of an output,
    // collect would wait for an end of file that cannot come.
    if (io.input) {
        ::close(inPipe[0]);
        // The input is written as the program takes it, between reads of its output.
        ::fcntl(inPipe[1], F_SETFL, ::fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProgramRun run;
    run.started = error == 0;
    if (run.started) {
        collect(inPipe[1], outPipe[0], errPipe[0], &run, io);
    } else if (io.input) {
        ::close(inPipe[1]);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // The wait comes after the read ends are closed, so a program still printing after collect
    // broke off gets a broken pipe rather than blocking forever.
    if (run.started) run.status = waitFor(pid);
    return run;
}

}  // namespace tarnixcli
