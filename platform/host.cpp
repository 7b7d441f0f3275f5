// The host calls the programs share: a write that goes on until all is
// written, and the monotonic clock.
#include "platform/host.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

bool WriteAll(int fd, const void *data, size_t count) {
    const char *bytes = static_cast<const char *>(data);
    for (size_t done = 0; done < count;) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = 0;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

int64_t MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
