// The hand-off of frames between threads, on samples of the test's own whose buffers tell when they
// are freed: the newest frame wins, one wake waits at a time, every frame is counted, and a frame
// owns its sample for as long as any copy of it lives.

#include "capture/captureframe.h"
#include "capture/capturesources.h"
#include "capture/framemailbox.h"

#include <gtest/gtest.h>

#include "support/gstreamerenvironment.h"
#include <gst/gst.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr gsize kBytes = 16;

// Buffers freed so far.
std::atomic<int> freedBuffers{0};

// A sample over kBytes bytes of value tag, in a buffer that counts itself freed.
GstSample* makeSample(uint8_t tag)
{
    auto* bytes = static_cast<uint8_t*>(g_malloc(kBytes));
    std::memset(bytes, tag, kBytes);
    GstBuffer* buffer
        = gst_buffer_new_wrapped_full(GstMemoryFlags(0), bytes, kBytes, 0, kBytes, bytes, [](gpointer data) {
              g_free(data);
              ++freedBuffers;
          });
    GstSample* sample = gst_sample_new(buffer, nullptr, nullptr, nullptr);
    gst_buffer_unref(buffer);
    return sample;
}

void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class FrameMailboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        processEvents();
        freedBuffers = 0;
    }
};

TEST_F(FrameMailboxTest, NewestFrameWinsWithOneWakeAndEveryFrameCounted)
{
    int wakes = 0;
    FrameMailbox mailbox([&] { ++wakes; });
    constexpr int kFrames = 50;
    std::thread streaming([&] {
        for (int i = 0; i < kFrames; ++i)
            mailbox.put(CaptureFrame::adopt(makeSample(uint8_t(i)), 7));
    });
    streaming.join();
    EXPECT_EQ(mailbox.received(), quint64(kFrames));
    // Replaced frames are let go at once: nothing queues up behind the waiting one.
    EXPECT_EQ(freedBuffers, kFrames - 1);
    EXPECT_EQ(wakes, 0);  // the wake runs on the mailbox's thread, queued

    processEvents();
    EXPECT_EQ(wakes, 1);
    const CaptureFrame newest = mailbox.take();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest.data()[0], kFrames - 1);
    EXPECT_EQ(newest.size(), kBytes);
    EXPECT_EQ(newest.generation(), 7u);
    EXPECT_FALSE(mailbox.take());

    // Once woken, the next frame or knock wakes again, once.
    mailbox.put(CaptureFrame::adopt(makeSample(1)));
    mailbox.knock();
    processEvents();
    EXPECT_EQ(wakes, 2);
    mailbox.knock();
    processEvents();
    EXPECT_EQ(wakes, 3);

    mailbox.clear();
    EXPECT_FALSE(mailbox.take());
    EXPECT_EQ(freedBuffers, kFrames);
    mailbox.resetCount();
    EXPECT_EQ(mailbox.received(), 0u);
}

// The window may close while a frame and its wake wait.
TEST_F(FrameMailboxTest, GoingAwayFreesTheWaitingFrameAndDropsItsWake)
{
    int wakes = 0;
    auto mailbox = std::make_unique<FrameMailbox>([&] { ++wakes; });
    mailbox->put(CaptureFrame::adopt(makeSample(3)));
    mailbox.reset();
    EXPECT_EQ(freedBuffers, 1);
    processEvents();
    EXPECT_EQ(wakes, 0);
}

TEST_F(FrameMailboxTest, CopiesOfAFrameShareItsSampleAndTheLastOneFreesIt)
{
    auto frame = std::make_unique<CaptureFrame>(CaptureFrame::adopt(makeSample(9), 3));
    ASSERT_TRUE(*frame);
    const uint8_t* pixels = frame->data();
    CaptureFrame copy = *frame;
    EXPECT_EQ(copy.data(), pixels);
    frame.reset();
    EXPECT_EQ(freedBuffers, 0);
    EXPECT_EQ(copy.data()[kBytes - 1], 9);
    EXPECT_EQ(copy.generation(), 3u);

    CaptureFrame moved = std::move(copy);
    EXPECT_FALSE(copy);  // a moved-from frame is no frame
    EXPECT_EQ(moved.data(), pixels);
    moved = CaptureFrame();
    EXPECT_EQ(freedBuffers, 1);
}

TEST_F(FrameMailboxTest, SampleWithoutABufferIsNoFrameAndIsFreed)
{
    GstSample* sample = gst_sample_new(nullptr, nullptr, nullptr, nullptr);
    bool freed = false;
    gst_mini_object_weak_ref(
        GST_MINI_OBJECT_CAST(sample), [](gpointer flag, GstMiniObject*) { *static_cast<bool*>(flag) = true; }, &freed);
    const CaptureFrame frame = CaptureFrame::adopt(sample);
    EXPECT_FALSE(frame);
    EXPECT_EQ(frame.data(), nullptr);
    EXPECT_EQ(frame.size(), 0u);
    EXPECT_TRUE(freed);
    EXPECT_FALSE(CaptureFrame::adopt(nullptr));
}

}  // namespace
