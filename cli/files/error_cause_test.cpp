// SPDX-License-Identifier: Apache-2.0
// Which system errors are the input's and which the machine's.
#include "cli/files/error_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "cli/files/exit_codes.h"

namespace tarnixcli {
namespace {

TEST(ErrorCause, ThePathsOwnFailuresAreBadInputAndTheRestTheMachines) {
    for (const int input : {EACCES, EPERM, ENOENT, ENOTDIR, EISDIR, ENAMETOOLONG, ELOOP, EROFS,
                            EFBIG, EINVAL, ETXTBSY, ENXIO, EPIPE, EBADF}) {
        EXPECT_EQ(exitStatusOfErrno(input), EXIT_BAD_INPUT) << std::strerror(input);
    }
    for (const int machine : {ENOSPC, EDQUOT, EIO, ENOMEM, EMFILE, ENFILE, EAGAIN, ESTALE,
                              ETIMEDOUT, EHOSTUNREACH, ENOLCK, EBUSY, EMLINK, 0}) {
        EXPECT_EQ(exitStatusOfErrno(machine), EXIT_RETRY) << std::strerror(machine);
    }
}

}  // namespace
}  // namespace tarnixcli
