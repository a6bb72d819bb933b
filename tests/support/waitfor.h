#pragma once
// Waiting on the event loop inside GoogleTest. Qt's QTRY_ macros report to QtTest's own runner, which
// these tests do not use: a condition that never came true would return from the test unnoticed.
// These fail the test instead.

#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop until condition holds or timeoutMs pass; the condition's last value.
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QTest::qWait(10);
    }
    return true;
}

#define WAIT_TRUE(expr, timeoutMs) ASSERT_TRUE(WaitFor([&] { return bool(expr); }, timeoutMs)) << #expr
#define WAIT_EQ(actual, expected, timeoutMs)                                                                           \
    do {                                                                                                               \
        WaitFor([&] { return (actual) == (expected); }, timeoutMs);                                                    \
        ASSERT_EQ(actual, expected);                                                                                   \
    } while (false)
