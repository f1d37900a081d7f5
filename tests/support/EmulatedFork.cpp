// Compiled into every test of a build whose tests run under qemu-user: lets QProcess start
// children there.
//
// QProcess asks the kernel whether it can track a child through a pidfd by calling
// waitid(P_PIDFD, ...) through syscall(). qemu-user passes that question on to the kernel,
// which can, but before qemu 8.0 (Debian 12 has 7.2) it refuses the clone(CLONE_PIDFD) that
// follows with EINVAL, so every start fails. Answered as a kernel without pidfds answers it,
// Qt tracks its children through SIGCHLD instead. Every other call goes on to the C library.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The most arguments a system call takes.
constexpr int kSyscallArguments = 6;

using Syscall = long (*)(long, ...);

} // namespace

extern "C" long syscall(long number, ...) noexcept {
    // Always six, as the C library's own syscall() passes them on: the unused are ignored.
    long arguments[kSyscallArguments];
    va_list list;
    va_start(list, number);
    for (long& argument : arguments)
        argument = va_arg(list, long);
    va_end(list);

    if (number == SYS_waitid && arguments[0] == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    static const auto next = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
    return next(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                arguments[5]);
}
