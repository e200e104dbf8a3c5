// SPDX-License-Identifier: Apache-2.0
// The system errors that are the input's; every other one is the machine's.
#include "cli/files/error_cause.h"

#include <cerrno>

#include "cli/files/exit_codes.h"

namespace tarnixcli {

int exitStatusOfErrno(int error) {
    switch (error) {
        case EACCES:        // no right to write in the folder given
        case EPERM:         // the file may not be replaced (immutable, a sticky folder)
        case ENOENT:        // no such folder
        case ENOTDIR:       // a part of the path is a file
        case EISDIR:        // the path is a folder
        case ENAMETOOLONG:  // the name, or the path, is too long
        case ELOOP:         // the path's links go round
        case EROFS:         // the folder is on a filesystem mounted read-only
        case EFBIG:         // the output is larger than the filesystem (or the limit) takes
        case EINVAL:        // a name the filesystem refuses
        case ETXTBSY:       // the path names a program that is running
        case ENXIO:         // the path names a device or a pipe no one reads
        case EPIPE:         // the standard output's reader went away
        case EBADF:         // the standard output was closed
            return EXIT_BAD_INPUT;
        default:
            return EXIT_RETRY;
    }
}

}  // namespace tarnixcli
