#include "analyse/analysecommand.h"

#include "analyse/analyseoptions.h"
#include "analyse/analysisprogress.h"
#include "analyse/analysissummary.h"
#include "analyse/inputanalysis.h"
#include "analyse/jobsizing.h"
#include "analyse/settingssnapshot.h"
#include "analyse/videodecoder.h"
#include "capture/capturesources.h"
#include "core/signalpipe.h"
#include "core/steadyclock.h"
#include "pipeline/framepipeline.h"
#include "pipeline/pictureloader.h"
#include "runs/runreport.h"
#include "settings/settingsmodel.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef PLINDO_VERSION
// Stands in when the build defines no version, so that --version still has something to print.
#define PLINDO_VERSION "unknown"
#endif

namespace {

constexpr int kExitAnalysed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCommandLine = 2;
constexpr int kExitStopped = 130;
// How often the bars are redrawn.
constexpr int kTerminalRedrawMs = 250;
constexpr int kMostConversionThreads = 4;
// How long after a termination signal the analysis may take to end on its own: past it the process
// ends whatever a job is blocked on (a stalled disk, a decoder that waits), leaving what is written.
constexpr std::chrono::milliseconds kStopDeadline{1600};

// Needed because the parsing happens before an application object exists, when Qt cannot yet
// supply the arguments. The program's name stays at index 0, where the parser expects it.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void printError(const QString& text)
{
    std::fprintf(stderr, "plindocam: %s\n", text.toUtf8().constData());
}

// Hands back the status so that a caller can end with a single return. It also serves runAnalysis
// for faults found after parsing, such as a maze mask that cannot be decoded.
int commandLineError(const QString& reason)
{
    printError(reason);
    std::fprintf(stderr, "%s\n", analyseUsage().toUtf8().constData());
    return kExitCommandLine;
}

// A termination signal stops the analysis between two frames, on the application's thread, and starts
// the stop's deadline. A second signal ends the process at once.
std::atomic<bool> signalled{false};
// Posted by the handler (sem_post is one of the calls a handler may make); the deadline waits on it.
sem_t signalPosted;

void catchTerminationSignals()
{
    catchSignalsIntoPipe({SIGTERM, SIGINT}, [] {
        if (signalled.exchange(true))
            ::_exit(kExitStopped);
        ::sem_post(&signalPosted);
    });
}

// From the first termination signal on, the process has kStopDeadline to end on its own; then it ends
// anyway, on a thread of its own, whatever the others wait for. The summaries of recordings not ended
// by then keep saying unfinished.
class StopDeadline {
public:
    StopDeadline()
    {
        ::sem_init(&signalPosted, 0, 0);
        m_thread = std::thread([this] {
            while (::sem_wait(&signalPosted) != 0 && errno == EINTR) {
            }
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_for(lock, kStopDeadline, [this] { return m_ended; }))
                return;
            std::fprintf(stderr, "plindocam: stopped: the analysis did not end within %.1f s of the signal (a disk or a "
                                 "decoder that does not answer); what was written stays, and the summaries of the "
                                 "recordings not ended say unfinished\n",
                double(kStopDeadline.count()) / 1000.0);
            ::_exit(kExitStopped);
        });
    }
    ~StopDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_cv.notify_all();
        ::sem_post(&signalPosted);
        m_thread.join();
    }
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ended = false;
    std::thread m_thread;
};

// Problems with single summaries are printed even when the merge as a whole fails. A merged file
// alone does not mean success: with five recordings merged and one of them unfinished, the status
// is still kExitFailed.
int runMerge(const AnalyseOptions& options)
{
    MergeResult result;
    const std::optional<QString> failure = mergeSummaries(options.mergeDir, result);
    for (const QString& problem : result.problems)
        printError(problem);
    if (failure) {
        printError(*failure);
        return kExitFailed;
    }
    const QString merged = QDir::toNativeSeparators(QDir(options.mergeDir).filePath(kAnalysisSummaryName));
    std::fprintf(stderr, "%d recordings merged into %s\n", result.lines, merged.toUtf8().constData());
    if (!result.unfinished.isEmpty())
        printError(QStringLiteral("not analysed to the end: %1").arg(result.unfinished.join(", ")));
    return result.problems.isEmpty() && result.unfinished.isEmpty() ? kExitAnalysed : kExitFailed;
}

struct Job {
    QString input;
    QString canonical;
    AnalysisSetup setup;  // the command line's, or the list line's own settings, maze and subject
    QString folder;       // empty when none could be made, or the list's line cannot be used
    QString problem;
    InputProgress progress;
    InputOutcome outcome;
};

QString outcomeLine(const Job& job)
{
    const RunSummary& s = job.outcome.summary;
    const QString alarms = s.alarms == 1 ? QStringLiteral("1 alarm") : QStringLiteral("%1 alarms").arg(s.alarms);
    const QString where = QDir::toNativeSeparators(job.folder);
    switch (job.outcome.end) {
    case InputEnd::Complete:
        return QStringLiteral("%1: analysed, %2 frames, %3, into %4").arg(job.input).arg(s.frames).arg(alarms, where);
    case InputEnd::Stopped:
        return QStringLiteral("%1: stopped after %2 frames, %3, into %4").arg(job.input).arg(s.frames).arg(alarms, where);
    case InputEnd::Failed:
        break;
    }
    // A failure after some frames still left results, so the line names the folder and the counts.
    // With no frame read it gives the reason alone.
    if (s.frames > 0)
        return QStringLiteral("%1: failed: %2; analysed as far as it could be read: %3 frames, %4, into %5")
            .arg(job.input, job.outcome.reason)
            .arg(s.frames)
            .arg(alarms, where);
    return QStringLiteral("%1: failed: %2").arg(job.input, job.outcome.reason);
}

// What the command line names must be there before anything starts; nothing otherwise, or the reason.
std::optional<QString> missingNamed(const AnalyseOptions& options)
{
    if (options.mode == AnalyseOptions::Mode::Merge)
        return QFileInfo(options.mergeDir).isDir()
            ? std::nullopt
            : std::optional<QString>(QStringLiteral("--merge: the folder %1 does not exist").arg(QDir::toNativeSeparators(options.mergeDir)));
    if (!options.settingsPath.isEmpty() && !QFileInfo(options.settingsPath).isFile())
        return QStringLiteral("--settings: %1 is not a file").arg(QDir::toNativeSeparators(options.settingsPath));
    if (!options.workDir.isEmpty() && !QFileInfo(options.workDir).isDir())
        return QStringLiteral("--workdir: the folder %1 does not exist").arg(QDir::toNativeSeparators(options.workDir));
    if (!options.mazePath.isEmpty() && !QFileInfo(options.mazePath).isFile())
        return QStringLiteral("--maze: %1 is not a file").arg(QDir::toNativeSeparators(options.mazePath));
    if (QFileInfo::exists(options.outDir) && !QFileInfo(options.outDir).isDir())
        return QStringLiteral("--out: %1 is not a folder").arg(QDir::toNativeSeparators(options.outDir));
    return std::nullopt;
}

// Qt's word that it made a runtime folder of its own is no news to the user of a command line.
void quietStartupNotices(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"))
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

int runAnalysis(const AnalyseOptions& options)
{
    // From the start: a signal that comes while the folders are made stops the analysis too.
    const StopDeadline deadline;
    catchTerminationSignals();
    AnalysisProgress progress(stderr, stderrIsTerminal());
    AnalysisSetup setup;
    setup.clips = options.clips;
    setup.snapshots = options.snapshots;
    setup.sequenceRate = options.sequenceRate;

    // The recordings of the list, each line with what it names, before anything is made.
    std::vector<ListedRecording> listed;
    if (!options.listPath.isEmpty()) {
        QString error;
        const std::optional<std::vector<ListedRecording>> read = readRecordingList(options.listPath, error);
        if (!read)
            return commandLineError(error);
        listed = *read;
        if (options.only > 0) {
            if (options.only > int(listed.size()))
                return commandLineError(QStringLiteral("--only %1: %2 names %3 recordings")
                                            .arg(options.only)
                                            .arg(QDir::toNativeSeparators(options.listPath))
                                            .arg(listed.size()));
            listed = {listed[size_t(options.only - 1)]};
        }
    }

    // The maze: the one given, or the working folder's, as the window loads it; a list's line may
    // name its own.
    const QString workDir = options.workDir.isEmpty() ? QDir::currentPath() : options.workDir;
    setup.mazePath = options.mazePath.isEmpty() ? QDir(workDir).filePath(FramePipeline::kMazeFile) : options.mazePath;
    const bool defaultMazeNeeded = !options.inputs.isEmpty()
        || std::any_of(listed.begin(), listed.end(), [](const ListedRecording& r) { return r.maze.isEmpty() && r.problem.isEmpty(); });
    if (options.mazePath.isEmpty() && defaultMazeNeeded && !QFileInfo(setup.mazePath).isFile())
        return commandLineError(QStringLiteral("%1 is not in %2: give the maze mask with --maze or the folder with --workdir")
                                    .arg(FramePipeline::kMazeFile, QDir::toNativeSeparators(workDir)));
    // Why a maze cannot be used; it is read once whatever the number of recordings that use it.
    QHash<QString, std::optional<QString>> mazes;
    const auto mazeProblem = [&](const QString& path) -> std::optional<QString> {
        if (const auto known = mazes.constFind(path); known != mazes.constEnd())
            return *known;
        std::optional<QString> problem;
        tbw32image maze;
        try {
            LoadPictureFile(path, maze);
            if (maze.Width != FramePipeline::kFrameWidth || maze.Height != FramePipeline::kFrameHeight)
                progress.tell(QStringLiteral("The maze mask %1 is %2 x %3 pixels, not %4 x %5; only the part that overlaps the "
                                             "frame from its top-left corner is compared")
                                  .arg(QDir::toNativeSeparators(path))
                                  .arg(maze.Width)
                                  .arg(maze.Height)
                                  .arg(FramePipeline::kFrameWidth)
                                  .arg(FramePipeline::kFrameHeight));
        } catch (const std::exception& e) {
            problem = QStringLiteral("the maze mask %1 cannot be read: %2").arg(QDir::toNativeSeparators(path), QString::fromUtf8(e.what()));
        }
        mazes.insert(path, problem);
        return problem;
    };
    if (defaultMazeNeeded) {
        if (const std::optional<QString> problem = mazeProblem(setup.mazePath))
            return commandLineError(*problem);
    }

    // The settings: those given, or the window's, read and never written.
    const QString settingsPath = options.settingsPath.isEmpty()
        ? programFiles(QCoreApplication::applicationDirPath()).settingsFile
        : options.settingsPath;
    if (!QFileInfo::exists(settingsPath)) {
        setup.settings.read(QString());
        progress.tell(QStringLiteral("No settings file %1: the defaults are used").arg(QDir::toNativeSeparators(settingsPath)));
    } else if (const std::optional<QString> problem = setup.settings.read(settingsPath)) {
        if (!options.settingsPath.isEmpty())
            return commandLineError("--settings: " + *problem);
        progress.tell(*problem);
    }

    if (!QDir().mkpath(options.outDir) || !QFileInfo(options.outDir).isDir())
        return commandLineError(QStringLiteral("--out: the folder %1 cannot be made").arg(QDir::toNativeSeparators(options.outDir)));

    // The recordings and what each is analysed with: the command line's, or its list line's.
    std::deque<Job> jobs;
    QHash<QString, QString> named;  // canonical path: as first given
    const QString listShown = QDir::toNativeSeparators(options.listPath);
    const auto addJob = [&](const QString& input, const ListedRecording* line) {
        const QString canonical = canonicalInputPath(input);
        const QString where = line ? QStringLiteral("%1 line %2").arg(listShown).arg(line->line) : QString();
        if (line && !line->problem.isEmpty()) {
            Job& job = jobs.emplace_back();
            job.input = where;
            job.problem = line->problem;
            return;
        }
        // Twice in one command would be two analyses into one folder.
        if (const auto first = named.constFind(canonical); first != named.constEnd()) {
            if (!line) {
                progress.tell(QStringLiteral("%1: the same recording as %2; analysed once").arg(input, *first));
                return;
            }
            Job& job = jobs.emplace_back();
            job.input = where;
            job.problem = QStringLiteral("%1 is the same recording as %2, named before").arg(input, *first);
            return;
        }
        named.insert(canonical, input);
        Job& job = jobs.emplace_back();
        job.input = input;
        job.canonical = canonical;
        job.setup = setup;
        job.setup.subject = options.subject;
        if (!line)
            return;
        if (!line->subject.isEmpty())
            job.setup.subject = line->subject;
        if (!line->maze.isEmpty()) {
            job.setup.mazePath = line->maze;
            if (const std::optional<QString> problem = mazeProblem(line->maze)) {
                job.input = where;
                job.problem = *problem;
                return;
            }
        }
        if (!line->settings.isEmpty()) {
            if (job.setup.settings.read(line->settings)) {
                job.input = where;
                job.problem = QStringLiteral("settings: %1 cannot be read").arg(QDir::toNativeSeparators(line->settings));
            }
        }
    };
    for (const QString& input : options.inputs)
        addJob(input, nullptr);
    for (const ListedRecording& line : listed)
        addJob(line.file, &line);

    // Every recording's folder is made now, before any analysis starts: a folder of another recording
    // of the same name is never touched, one of this recording's own is replaced whole. A summary
    // marks it unfinished until it ends.
    for (Job& job : jobs) {
        if (!job.problem.isEmpty()) {
            progress.tell(QStringLiteral("%1: %2").arg(job.input, job.problem));
            continue;
        }
        const auto prepare = [&](const QString& folder, const QString& name) {
            return writeSummaryFile(QDir(folder).filePath(kAnalysisSummaryName),
                {analysisSummaryLine(unfinishedSummary(job.setup, kAnalysisUnfinished), job.input, false, name)});
        };
        if (const std::optional<QString> folder = createInputFolder(options.outDir, job.input, job.canonical, prepare, job.problem))
            job.folder = *folder;
        progress.add(job.input, &job.progress);
    }

    std::atomic<bool> stop{false};
    const std::unique_ptr<QSocketNotifier> stopNotifier(answerCaughtSignals(nullptr, [&] {
        if (!stop.exchange(true))
            progress.tell("Stopping: each analysis ends after its frame, with its files whole");
    }));

    const int cores = QThread::idealThreadCount();
    int jobCount = std::clamp(options.jobs, 1, int(jobs.size()));
    if (options.jobs <= 0) {
        const int64_t memory = availableMemoryBytes();
        jobCount = std::min(defaultJobs(cores, memory), int(jobs.size()));
        if (jobCount < std::min(cores, int(jobs.size())))
            progress.tell(QStringLiteral("%1 recordings at once: %2 GB of memory is available, and a job may take %3 GB")
                              .arg(jobCount)
                              .arg(double(memory) / 1e9, 0, 'f', 1)
                              .arg(double(kJobMemoryBytes) / 1e9, 0, 'f', 1));
    }
    // The cores the jobs leave idle go to each job's decoder (fewer for large pictures) and colour
    // conversion (four threads convert about twice as fast as one; at most four, so that one analysis
    // leaves a shared machine most of its cores).
    const int threads = threadsPerJob(cores, jobCount);
    for (Job& job : jobs) {
        job.setup.decoderThreads = threads;
        job.setup.conversionThreads = std::min(threads, kMostConversionThreads);
    }
    std::atomic<size_t> nextJob{0};
    std::vector<std::unique_ptr<QThread>> workers;
    int running = jobCount;
    QEventLoop loop;
    for (int i = 0; i < jobCount; ++i) {
        workers.emplace_back(QThread::create([&] {
            // Each job takes the next recording: its own pipeline, settings model and decoder.
            for (size_t index = nextJob++; index < jobs.size() && !stop; index = nextJob++) {
                Job& job = jobs[index];
                if (job.folder.isEmpty())
                    continue;
                job.outcome = analyseInput(job.input, job.folder, job.setup, stop, job.progress,
                    [&](const QString& text) { progress.tell(text); });
                progress.tell(outcomeLine(job));
            }
        }));
        QObject::connect(workers.back().get(), &QThread::finished, &loop, [&] {
            if (--running == 0)
                loop.quit();
        });
    }
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { progress.update(steadyMs()); });
    tick.start(stderrIsTerminal() ? kTerminalRedrawMs : 1000);
    for (auto& worker : workers)
        worker->start();
    loop.exec();
    for (auto& worker : workers)
        worker->wait();
    tick.stop();
    progress.clear();

    int analysed = 0, failed = 0, notStarted = 0;
    QStringList failures;
    for (Job& job : jobs) {
        if (job.folder.isEmpty()) {
            ++failed;
            failures << job.input;
            printError(QStringLiteral("%1: %2").arg(job.input, job.problem));
            continue;
        }
        if (!job.progress.started) {
            // Stopped before it began: its summary says so.
            ++notStarted;
            writeSummaryFile(QDir(job.folder).filePath(kAnalysisSummaryName),
                {analysisSummaryLine(unfinishedSummary(job.setup, kAnalysisStopped), job.input, false, QFileInfo(job.folder).fileName())});
            continue;
        }
        if (job.outcome.end == InputEnd::Complete) {
            ++analysed;
        } else if (job.outcome.end == InputEnd::Failed) {
            ++failed;
            failures << job.input;
        }
    }

    MergeResult merged;
    const std::optional<QString> mergeFailure = mergeSummaries(options.outDir, merged);
    for (const QString& problem : merged.problems)
        printError(problem);
    if (mergeFailure)
        printError(*mergeFailure);
    const QString summaryPath = QDir::toNativeSeparators(QDir(options.outDir).filePath(kAnalysisSummaryName));
    std::fprintf(stderr, "%d of %d recordings analysed; summary: %s\n", analysed, int(jobs.size()),
        summaryPath.toUtf8().constData());
    if (!failures.isEmpty())
        printError(QStringLiteral("could not be analysed to the end: %1").arg(failures.join(", ")));
    if (stop)
        return kExitStopped;
    return failed > 0 || mergeFailure ? kExitFailed : kExitAnalysed;
}

}  // namespace

bool isAnalyseCommandLine(int argc, char** argv)
{
    return isAnalyseCommand(argumentsOf(argc, argv));
}

int runAnalyseCommand(int argc, char** argv)
{
    const ParsedCommand command = parseAnalyseCommand(argumentsOf(argc, argv), PLINDO_VERSION);
    if (!command.error.isEmpty())
        return commandLineError(command.error);
    if (!command.options) {
        std::fputs(command.text.toUtf8().constData(), stdout);
        return kExitAnalysed;
    }
    if (const std::optional<QString> missing = missingNamed(*command.options))
        return commandLineError(*missing);
    qInstallMessageHandler(quietStartupNotices);
    // Beside the application's start, GStreamer and the decoder's libraries, then beside the first
    // recording's decoding the report's fonts: for a short recording, these loads are most of its time.
    const bool analysing = command.options->mode != AnalyseOptions::Mode::Merge;
    std::jthread decoding;
    if (analysing)
        decoding = std::jthread(preloadDecoding);
    // No window and no display: the report pictures' text still needs the graphical application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("plindocam");
    std::jthread fonts;
    if (analysing)
        fonts = std::jthread(prepareRunReportText);
    ensureGStreamer();
    return command.options->mode == AnalyseOptions::Mode::Merge ? runMerge(*command.options) : runAnalysis(*command.options);
}
