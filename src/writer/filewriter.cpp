/*
 * Runs posted jobs one after another on a thread of its own and brings their done callbacks back
 * to the owner's thread. post() queues a job, run() works it off without the lock, and deliver()
 * calls what has completed and tells of a caught-up writer. A timer and post() both look whether
 * the oldest job has waited too long. drain() waits for the queue and for what the callbacks add
 * to it; finish() drains, then ends the thread or, after a timeout, leaves it behind with the
 * shared State.
 */
#include "writer/filewriter.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How often the thread that owns the writer looks whether it fell behind while nothing was queued.
constexpr int kBehindCheckMs = 250;

}  // namespace

// Shared by the writer and its thread: a thread that finish() gave up on (stuck in a stalled write)
// may outlive the writer.
struct FileWriter::State {
    struct Entry {
        Job job;
        Clock::time_point queuedAt;
        bool dropped = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    Bounds bounds;
    mutable std::mutex mutex;
    std::condition_variable wake;  // the thread: work came, or stop
    std::condition_variable idle;  // drain and finish: the queue emptied
    std::deque<EntryPtr> queue;    // in order, dropped entries included until the thread passes them
    std::deque<EntryPtr> snapshots, lines;  // the waiting ones of each kind, oldest first
    int64_t snapshotBytes = 0;
    // The job being worked on. It is in none of the deques any more, so it has to be counted on
    // its own.
    EntryPtr running;
    std::vector<std::function<void()>> completed;  // done callbacks waiting for the owner's thread
    bool stopping = false;
    // Set while a deliver() is on its way, so that many jobs finishing together cost one queued
    // call.
    bool deliverAsked = false;
    std::function<void()> askDeliver;  // cleared when the writer goes

    // Behind: since when, and what was dropped since.
    bool behind = false;
    Clock::time_point behindSince;
    int64_t droppedSnapshots = 0, droppedLines = 0;
    bool caughtUpWaiting = false;
    int64_t caughtUpMs = 0, caughtUpSnapshots = 0, caughtUpLines = 0;

    std::thread thread;

    bool empty() const { return !running && snapshots.empty() && lines.empty() && nothingWaits(); }
    // Looks at the flags rather than at queue.empty(), because a dropped entry stays in the queue
    // until the thread passes it.
    bool nothingWaits() const
    {
        for (const EntryPtr& entry : queue)
            if (!entry->dropped)
                return false;
        return true;
    }
    int64_t waiting() const
    {
        int64_t n = running ? 1 : 0;
        for (const EntryPtr& entry : queue)
            n += entry->dropped ? 0 : 1;
        return n;
    }
    // Called under the lock. The callback is only stored here; with askDeliver cleared it stays
    // stored and nobody is asked to fetch it.
    void complete(std::function<void()> done)
    {
        if (!done)
            return;
        completed.push_back(std::move(done));
        if (!deliverAsked && askDeliver) {
            deliverAsked = true;
            askDeliver();
        }
    }
    // Under the lock: takes entry out of the queue's reckoning without running it.
    void drop(const EntryPtr& entry, std::deque<EntryPtr>& kind)
    {
        entry->dropped = true;
        kind.pop_front();
        if (entry->job.load == Load::Snapshot) {
            snapshotBytes -= entry->job.bytes;
            ++droppedSnapshots;
        } else {
            ++droppedLines;
        }
        if (entry->job.dropped)
            entry->job.dropped();
        complete(std::move(entry->job.done));
        entry->job = Job{};
    }
    // The thread's loop. Stopping alone does not end it: what is still queued is worked off first,
    // unless finish() has given up.
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty() && stopping)
                return;
            EntryPtr entry = queue.front();
            queue.pop_front();
            if (entry->dropped)
                continue;
            std::deque<EntryPtr>& kind = entry->job.load == Load::Snapshot ? snapshots : lines;
            // The dropped ones have left their deque already, so the oldest waiting entry of this
            // kind should be this one.
            if (entry->job.load != Load::Other && !kind.empty() && kind.front() == entry)
                kind.pop_front();
            // Taken off when the job starts, so pictureBytes limits the waiting pictures and not
            // the one being written.
            if (entry->job.load == Load::Snapshot)
                snapshotBytes -= entry->job.bytes;
            if (stopping && !askDeliver)
                return;  // given up: nothing more is written
            running = entry;
            // The work runs unlocked, so post() and pending() do not wait for the disk.
            lock.unlock();
            if (entry->job.work)
                entry->job.work();
            lock.lock();
            running.reset();
            complete(std::move(entry->job.done));
            if (nothingWaits()) {
                if (behind) {
                    behind = false;
                    caughtUpWaiting = true;
                    caughtUpMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - behindSince).count();
                    // The counters are emptied into the report, so that the next time behind
                    // starts from zero.
                    caughtUpSnapshots = std::exchange(droppedSnapshots, 0);
                    caughtUpLines = std::exchange(droppedLines, 0);
                    // Asked for here too, since the last job may have had no done callback to ask
                    // for it.
                    if (!deliverAsked && askDeliver) {
                        deliverAsked = true;
                        askDeliver();
                    }
                }
                idle.notify_all();
            }
        }
    }
};

FileWriter::FileWriter(QObject* parent) : FileWriter(Bounds{}, parent) { }

FileWriter::FileWriter(Bounds bounds, QObject* parent) : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->bounds = bounds;
    // Runs under the State's mutex on either thread, so it does no more than queue an event. It
    // holds a bare this, which is why the destructor clears it.
    m_state->askDeliver = [this] { QMetaObject::invokeMethod(this, &FileWriter::deliver, Qt::QueuedConnection); };
    // Started once bounds and askDeliver are set. The thread holds the State and not the writer,
    // so it can outlive the writer.
    m_state->thread = std::thread([state = m_state] { state->run(); });
    // post() checks too, but while one write hangs and nothing new is posted only this timer
    // notices.
    auto* timer = new QTimer(this);
    timer->setInterval(kBehindCheckMs);
    connect(timer, &QTimer::timeout, this, &FileWriter::checkBehind);
    timer->start();
}

// Without an earlier finish() this waits as long as the queue takes, for everything still in it.
FileWriter::~FileWriter()
{
    if (m_state->thread.joinable())
        finish(-1);
    std::lock_guard lock(m_state->mutex);
    // Cleared under the lock, so a thread left behind cannot be in the middle of calling it.
    m_state->askDeliver = nullptr;
}

// dropped is called with the mutex held, so it must not call back into the writer; done comes
// later through deliver() and may.
void FileWriter::post(Job job)
{
    {
        State& s = *m_state;
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            // Nothing is written after the end; what the job would have told is told as dropped.
            if (job.dropped)
                job.dropped();
            s.complete(std::move(job.done));
            return;
        }
        auto entry = std::make_shared<State::Entry>(State::Entry{std::move(job), Clock::now(), false});
        s.queue.push_back(entry);
        if (entry->job.load == Load::Snapshot) {
            s.snapshots.push_back(entry);
            s.snapshotBytes += entry->job.bytes;
            while (s.snapshotBytes > s.bounds.pictureBytes && !s.snapshots.empty())
                s.drop(s.snapshots.front(), s.snapshots);
        } else if (entry->job.load == Load::Line) {
            s.lines.push_back(entry);
            while (int64_t(s.lines.size()) > s.bounds.lines)
                s.drop(s.lines.front(), s.lines);
        }
        s.wake.notify_one();
    }
    // Outside the block above, because it takes the same mutex itself.
    checkBehind();
}

// Emits behind() once for each time the writer falls behind: the flag stays set until run() finds
// nothing waiting.
void FileWriter::checkBehind()
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.behind)
            return;
        std::optional<Clock::time_point> oldest;
        // Jobs run in the order they were queued, so the running one is older than any that waits.
        if (s.running)
            oldest = s.running->queuedAt;
        else
            for (const State::EntryPtr& entry : s.queue)
                if (!entry->dropped) {
                    oldest = entry->queuedAt;
                    break;
                }
        // With behindMs at 1000, a job queued at 0 counts from 1001 ms on. behindSince is the time
        // it was queued, so the length reported later includes that first wait.
        if (!oldest || Clock::now() - *oldest <= std::chrono::milliseconds(s.bounds.behindMs))
            return;
        s.behind = true;
        s.behindSince = *oldest;
    }
    // Emitted without the lock, so a slot may post a job.
    emit behind();
}

// Takes everything out under the lock and calls it after, since a callback may post again. The
// callbacks come before caughtUp().
void FileWriter::deliver()
{
    std::vector<std::function<void()>> done;
    bool caught = false;
    int64_t ms = 0, snapshots = 0, lines = 0;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->deliverAsked = false;
        done.swap(m_state->completed);
        caught = std::exchange(m_state->caughtUpWaiting, false);
        ms = m_state->caughtUpMs;
        snapshots = m_state->caughtUpSnapshots;
        lines = m_state->caughtUpLines;
    }
    for (const std::function<void()>& callback : done)
        callback();
    if (caught)
        emit caughtUp(ms, snapshots, lines);
}

// Belongs on the owner's thread, as it calls deliver() directly. A negative timeout waits without
// limit, and 0 looks once.
bool FileWriter::drain(int timeoutMs)
{
    // One deadline for all the rounds, so callbacks that keep posting cannot stretch the waiting.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // What the done callbacks queue in turn (a line that tells of a saved snapshot) is waited for too.
    for (;;) {
        bool emptied = true;
        {
            std::unique_lock lock(m_state->mutex);
            const auto done = [&] { return m_state->empty(); };
            if (timeoutMs < 0)
                m_state->idle.wait(lock, done);
            else
                emptied = m_state->idle.wait_until(lock, deadline, done);
        }
        deliver();
        if (!emptied)
            return false;
        // Looked at afresh, as the callbacks just run may have queued more.
        std::lock_guard lock(m_state->mutex);
        if (m_state->empty() && m_state->completed.empty() && !m_state->caughtUpWaiting)
            return true;
    }
}

// Returns what was left unwritten, all zero when the queue emptied in time. A second call finds no
// thread to join and returns the same.
FileWriter::Left FileWriter::finish(int timeoutMs)
{
    State& s = *m_state;
    if (!s.thread.joinable())
        return {};
    const bool emptied = drain(timeoutMs);
    Left left;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        if (!emptied) {
            // The job in hand counts as left, since nobody can tell whether its write will ever
            // end.
            if (s.running)
                ++(s.running->job.load == Load::Line ? left.lines : s.running->job.load == Load::Snapshot ? left.snapshots : left.other);
            for (const State::EntryPtr& entry : s.queue) {
                if (entry->dropped)
                    continue;
                ++(entry->job.load == Load::Line ? left.lines : entry->job.load == Load::Snapshot ? left.snapshots : left.other);
                // The callbacks of these queued jobs are not called, neither done nor dropped; the
                // counts are all the caller learns of them.
                entry->dropped = true;
            }
            s.queue.clear();
            s.snapshots.clear();
            s.lines.clear();
            // From here on the thread no longer reaches the writer: if its write does return, it
            // finds the queue empty and ends.
            s.askDeliver = nullptr;
        }
        s.wake.notify_all();
    }
    if (emptied)
        s.thread.join();
    else
        s.thread.detach();  // stuck in the disk: it ends with the program
    return left;
}

// Counts the running job as well as the waiting ones, but not those already dropped.
int64_t FileWriter::pending() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting();
}

bool FileWriter::isBehind() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->behind;
}
