#include "core/signalpipe.h"

#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>

namespace {
std::atomic<int> inHandler{0};
}

// Each signal runs the handler's own step at once and the answer later, on the event loop, once for
// every signal even when two come before the loop looks.
TEST(SignalPipe, EachSignalIsAnsweredOnTheEventLoop)
{
    ASSERT_TRUE(catchSignalsIntoPipe({SIGUSR1, SIGUSR2}, [] { ++inHandler; }));
    int answered = 0;
    const std::unique_ptr<QSocketNotifier> notifier(answerCaughtSignals(nullptr, [&] { ++answered; }));
    ASSERT_NE(notifier, nullptr);

    std::raise(SIGUSR1);
    std::raise(SIGUSR2);
    EXPECT_EQ(inHandler, 2);
    EXPECT_EQ(answered, 0);
    WAIT_EQ(answered, 2, 10000);

    std::raise(SIGUSR1);
    WAIT_EQ(answered, 3, 10000);
    EXPECT_EQ(inHandler, 3);
}
