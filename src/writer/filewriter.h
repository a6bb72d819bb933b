#pragma once
// The writer: every file the watch produces (its lines, snapshots, run files and report pictures, the
// settings) is written here, on a thread of its own, so that a disk that stalls or fails never holds
// up a frame. Jobs run one at a time in the order they were queued, so the lines of one file keep
// their order and a line that names a snapshot is written after that snapshot.
//
// The queue is bounded: a writer that falls behind (a stalled disk) drops the oldest snapshots first
// once the pictures waiting exceed their bytes, and lines only past their own, much larger bound.
// It tells when it first falls more than a couple of seconds behind and when it has caught up, with
// what it dropped.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class FileWriter : public QObject {
    Q_OBJECT

public:
    struct Bounds {
        int64_t pictureBytes = int64_t(64) << 20;  // snapshots waiting, in bytes
        int64_t lines = 100000;                    // line jobs waiting
        int64_t behindMs = 2000;                   // how old the oldest job may be before it is behind
    };
    // What a job weighs in the bounds. Only snapshots are ever dropped for room; lines past their
    // bound; everything else (run files, report pictures, the settings) waits its turn.
    enum class Load { Line, Snapshot, Other };
    struct Job {
        Load load = Load::Other;
        int64_t bytes = 0;  // a snapshot's
        std::function<void()> work;  // on the writer's thread
        // Back on the thread that owns the writer once work ran or the job was dropped, in order.
        std::function<void()> done;
        // The job is dropped without running: called at once, before anything after it runs.
        std::function<void()> dropped;
    };
    // What finish() could not write in time.
    struct Left {
        int64_t lines = 0;
        int64_t snapshots = 0;
        int64_t other = 0;
        bool any() const { return lines + snapshots + other > 0; }
    };

    explicit FileWriter(QObject* parent = nullptr);
    FileWriter(Bounds bounds, QObject* parent = nullptr);
    // Writes what is queued and waits for it, unless finish() gave up already.
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Queues a job and returns at once; the oldest snapshots or lines may be dropped for its room.
    void post(Job job);
    void post(Load load, std::function<void()> work, std::function<void()> done = {})
    {
        post(Job{load, 0, std::move(work), std::move(done), {}});
    }
    // Waits until every job queued so far has run (timeoutMs < 0: however long it takes), then runs
    // their done callbacks on this thread, and waits for what those queue in turn. False when the
    // time ran out first.
    bool drain(int timeoutMs = -1);
    // Waits up to timeoutMs for the queue to empty, then stops the thread: what is left then is given
    // up (a job still running is left to end on its own). Jobs queued afterwards are not written.
    Left finish(int timeoutMs);
    // Jobs queued and not yet done (the one running included).
    int64_t pending() const;
    bool isBehind() const;

signals:
    // The oldest job has waited longer than the bound's time: the disk does not keep up.
    void behind();
    // Everything queued is written again: behindMs from when it fell behind, and what was dropped.
    void caughtUp(qint64 behindMs, qint64 droppedSnapshots, qint64 droppedLines);

private:
    struct State;
    void deliver();
    void checkBehind();

    std::shared_ptr<State> m_state;
};
