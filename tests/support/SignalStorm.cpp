// Sends signals to one process as fast as a process can, until it has ended:
//   signal_storm PID SIGNAL...
// The signals are sent in turn. The process is held by a pidfd, so a number used again by a new
// process is never signalled. At the end it prints how many signals it sent.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: signal_storm PID SIGNAL...\n");
        return 2;
    }
    // Through syscall(2): the C library's header for these lacks C++ linkage.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(std::atol(argv[1])), 0U));
    if (pidfd < 0) {
        // Another sender's storm may have ended the process already.
        if (errno == ESRCH) {
            std::printf("0\n");
            return 0;
        }
        std::perror("pidfd_open");
        return 1;
    }
    std::vector<int> signals;
    for (int i = 2; i < argc; ++i)
        signals.push_back(std::atoi(argv[i]));
    // The pidfd is readable once the process has ended: signals sent after that, until it is
    // reaped, reach no handler and test nothing.
    const auto ended = [pidfd] {
        struct pollfd held = {pidfd, POLLIN, 0};
        return ::poll(&held, 1, 0) == 1;
    };
    unsigned long sent = 0;
    int error = 0;
    while (true) {
        if (sent % 256 == 0 && ended())
            break;
        if (::syscall(SYS_pidfd_send_signal, pidfd, signals[sent % signals.size()], nullptr, 0U) !=
            0) {
            error = errno;
            break;
        }
        ++sent;
    }
    // A process that has ended is gone: any other error is one of the storm.
    const bool gone = error == 0 || error == ESRCH;
    std::printf("%lu\n", sent);
    return gone ? 0 : 1;
}
