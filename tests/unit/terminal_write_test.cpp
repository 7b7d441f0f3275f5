// The write that gives the terminal back: whole, through signals, a
// descriptor that takes nothing for a while and short writes, and given up
// on after a bounded wait when the terminal never takes more.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/terminal/terminal_frontend.h"

namespace {

void Interrupted(int) {}

TEST(TerminalWrite, TheResetIsWrittenWholeOrGivenUpOnInBoundedTime) {
    struct Case {
        const char *name;
        bool non_blocking;  // writes answer EAGAIN while the pipe is full
        bool interrupted;   // a signal without SA_RESTART cuts writes short
        int drain_after_ms; // the reader starts then; -1: it never reads
        bool whole;
    };
    const Case cases[] = {
        {"a full non-blocking terminal that drains", true, false, 60, true},
        {"a blocking terminal whose writes signals cut short", false, true, 30,
         true},
        {"both at once", true, true, 30, true},
        {"a terminal that never takes more", true, false, -1, false},
    };
    struct sigaction sa = {}, old = {};
    sa.sa_handler = Interrupted; // no SA_RESTART: the write is cut short
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    std::string text(256 * 1024, '\0');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = char('a' + i % 23);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        // Full before the write begins.
        int flags = fcntl(pipe_fds[1], F_GETFL);
        fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK);
        std::string filler(4096, '#');
        size_t filled = 0;
        for (ssize_t n;
             (n = write(pipe_fds[1], filler.data(), filler.size())) > 0;)
            filled += size_t(n);
        if (!c.non_blocking) fcntl(pipe_fds[1], F_SETFL, flags);
        std::string got;
        std::atomic<bool> writing{true};
        std::thread reader([&] {
            if (c.drain_after_ms < 0) return;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(c.drain_after_ms));
            char block[1024]; // slowly, so writes come out short
            for (ssize_t n; (n = read(pipe_fds[0], block, sizeof block)) > 0;)
                got.append(block, size_t(n));
        });
        pthread_t writer = pthread_self();
        std::thread signaller([&] {
            while (c.interrupted && writing) {
                pthread_kill(writer, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        errno = 1234;
        auto start = std::chrono::steady_clock::now();
        bool whole = WriteToTerminal(pipe_fds[1], text.data(), text.size());
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(errno, 1234);
        writing = false;
        signaller.join();
        close(pipe_fds[1]);
        if (c.drain_after_ms < 0) {
            char block[4096];
            while (read(pipe_fds[0], block, sizeof block) > 0) {
            }
        }
        reader.join();
        close(pipe_fds[0]);
        EXPECT_EQ(whole, c.whole);
        EXPECT_LT(took, std::chrono::seconds(5));
        if (c.whole) {
            EXPECT_EQ(got.size(), filled + text.size());
            EXPECT_TRUE(got.size() > filled &&
                        got.compare(filled, std::string::npos, text) == 0);
        }
    }
    sigaction(SIGUSR1, &old, nullptr);
}

} // namespace
