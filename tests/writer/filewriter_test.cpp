// The writer's queue: jobs in order on a thread of their own, done callbacks back on the owner's
// thread, the bounds that drop the oldest snapshots first and lines only past their own, the word
// when it falls behind and catches up, and a finish that gives up in time on a disk that never answers.
// A job that waits for the test to let it go stands for a stalled disk.

#include "writer/filewriter.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A job that holds the writer until released, as a write to a stalled share does.
struct Stall {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);

    // The job owns what it waits on: a writer that gives up on it may let it outlive the test.
    void into(FileWriter& writer)
    {
        writer.post(FileWriter::Load::Other, [released = released, entered = entered] {
            *entered = true;
            released.wait();
        });
        while (!*entered)
            std::this_thread::yield();
    }
    void end() { release.set_value(); }
};

FileWriter::Job snapshot(int id, std::vector<int>& ran, std::vector<int>& dropped, int64_t bytes = 10)
{
    FileWriter::Job job;
    job.load = FileWriter::Load::Snapshot;
    job.bytes = bytes;
    job.work = [id, &ran] { ran.push_back(id); };
    job.dropped = [id, &dropped] { dropped.push_back(id); };
    return job;
}

}  // namespace

TEST(FileWriter, RunsJobsInOrderOffThisThreadAndTellsDoneHere)
{
    FileWriter writer;
    const std::thread::id here = std::this_thread::get_id();
    std::vector<int> ran, done;
    bool offThread = true;
    for (int i = 0; i < 50; ++i)
        writer.post(
            i % 2 ? FileWriter::Load::Line : FileWriter::Load::Other,
            [&, i] {
                offThread = offThread && std::this_thread::get_id() != here;
                ran.push_back(i);
            },
            [&, i] {
                EXPECT_EQ(std::this_thread::get_id(), here);
                done.push_back(i);
            });
    ASSERT_TRUE(writer.drain(10000));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(done, expected);
    EXPECT_TRUE(offThread);
    EXPECT_EQ(writer.pending(), 0);
}

TEST(FileWriter, StalledDiskDropsTheOldestSnapshotsFirstAndLinesOnlyPastTheirBound)
{
    FileWriter writer(FileWriter::Bounds{30, 3, 60000});
    Stall stall;
    stall.into(writer);
    std::vector<int> ran, dropped;
    std::vector<int> lines;
    int64_t linesDropped = 0;
    for (int i = 0; i < 5; ++i) {
        writer.post(snapshot(i, ran, dropped));
        FileWriter::Job line;
        line.load = FileWriter::Load::Line;
        line.work = [&lines, i] { lines.push_back(i); };
        line.dropped = [&linesDropped] { ++linesDropped; };
        writer.post(std::move(line));
    }
    // 30 bytes hold three snapshots of ten: the two oldest went, at once, before anything ran.
    EXPECT_EQ(dropped, (std::vector<int>{0, 1}));
    EXPECT_EQ(linesDropped, 2);
    stall.end();
    ASSERT_TRUE(writer.drain(10000));
    EXPECT_EQ(ran, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4}));
}

TEST(FileWriter, FallingBehindAndCatchingUpAreToldOnceWithWhatWasDropped)
{
    FileWriter writer(FileWriter::Bounds{10, 1000, 200});
    QSignalSpy behind(&writer, &FileWriter::behind);
    QSignalSpy caughtUp(&writer, &FileWriter::caughtUp);
    Stall stall;
    stall.into(writer);
    std::vector<int> ran, dropped;
    writer.post(snapshot(1, ran, dropped));
    writer.post(snapshot(2, ran, dropped));  // no room for both: the first goes
    QTest::qWait(600);
    EXPECT_EQ(behind.count(), 1);
    EXPECT_EQ(caughtUp.count(), 0);
    stall.end();
    ASSERT_TRUE(writer.drain(10000));
    ASSERT_EQ(caughtUp.count(), 1);
    EXPECT_GE(caughtUp[0][0].toLongLong(), 200);  // behind at least as long as the bound
    EXPECT_EQ(caughtUp[0][1].toLongLong(), 1);
    EXPECT_EQ(caughtUp[0][2].toLongLong(), 0);
    EXPECT_EQ(behind.count(), 1);
    EXPECT_FALSE(writer.isBehind());
}

TEST(FileWriter, FinishGivesUpOnADiskThatNeverAnswersAndSaysWhatWasLeft)
{
    auto writer = std::make_unique<FileWriter>();
    auto stall = std::make_shared<Stall>();
    stall->into(*writer);
    std::vector<int> ran, dropped;
    for (int i = 0; i < 3; ++i)
        writer->post(FileWriter::Load::Line, [] {});
    writer->post(snapshot(9, ran, dropped));
    const auto before = std::chrono::steady_clock::now();
    const FileWriter::Left left = writer->finish(300);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(left.lines, 3);
    EXPECT_EQ(left.snapshots, 1);
    EXPECT_EQ(left.other, 1);  // the stalled job itself
    // The writer goes without waiting for its stuck thread, which ends once the disk answers.
    writer.reset();
    stall->end();
    EXPECT_TRUE(ran.empty());
}
