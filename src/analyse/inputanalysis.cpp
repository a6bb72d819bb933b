#include "analyse/inputanalysis.h"

#include "analyse/analysissummary.h"
#include "analyse/recordingclock.h"
#include "analyse/videodecoder.h"
#include "core/steadyclock.h"
#include "events/eventline.h"
#include "pipeline/framepipeline.h"
#include "pipeline/pictureloader.h"
#include "pixels/pixelops.h"
#include "record/recorder.h"
#include "settings/settingsmodel.h"
#include "sinks/sinkwiring.h"
#include "writer/filewriter.h"
#include "zones/zones.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>

namespace {

// How long one wait for a frame lasts before the stop is looked at again.
constexpr int kFrameWaitMs = 100;
// Frames handed to the clip encoder and not yet encoded before the next one waits: the encoder would
// drop frames rather than fall behind, and a clip holds every frame.
constexpr int64_t kEncoderBacklog = 8;
// An encoder that encodes nothing for this long is no longer waited for.
constexpr std::chrono::seconds kEncoderPatience{2};

}  // namespace

QString analysisClipName(int64_t timeMs)
{
    const int64_t ms = std::max<int64_t>(timeMs, 0);
    return QStringLiteral("%1%2%3%4.%5%6")
        .arg(Recorder::kClipPrefix)
        .arg(ms / 3600000, 2, 10, QChar('0'))
        .arg(ms / 60000 % 60, 2, 10, QChar('0'))
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000, 3, 10, QChar('0'))
        .arg(Recorder::kExtension);
}

RunSummary unfinishedSummary(const AnalysisSetup& setup, const QString& status)
{
    RunSummary summary;
    summary.number = 1;
    summary.subject = setup.subject;
    summary.status = status;
    return summary;
}

InputOutcome analyseInput(const QString& input, const QString& folder, const AnalysisSetup& setup,
    const std::atomic<bool>& stop, InputProgress& progress, const std::function<void(const QString&)>& tell)
{
    const QString label = input;
    auto say = [&](const QString& text) { tell(QStringLiteral("%1: %2").arg(label, text)); };
    progress.startedAtMs = steadyMs();
    progress.started = true;

    // The job's own model: the file's thresholds, limit, filter and grouping, and what the analysis
    // always measures. It is never opened, so nothing is written back.
    SettingsModel settings;
    setup.settings.applyTo(settings);
    // The window's subject is no recording's: each has its own, or none.
    settings.setRunSubject(setup.subject);
    settings.setCollision(true);
    // The whole recording is one run, under the analysis's own file names; the object is followed on
    // every frame of it.
    settings.setTrail(false);
    settings.setShowZones(false);
    // Under the trial's rules they decide; a run that starts by hand starts with the recording.
    const bool trial = settings.runStart() != QLatin1String("manual") || settings.runEnd() != QLatin1String("manual")
        || settings.runMaxTime() > 0;
    const bool startsWithRecording = settings.runStart() == QLatin1String("manual");
    settings.setStart(startsWithRecording);
    settings.setSnapOnAlarm(setup.snapshots);
    settings.setShotCount(0);
    settings.setRecordClips(setup.clips);
    settings.setRecordWatch(false);
    settings.setAlarmSound(false);
    // Nothing shows the analysis's frame: the maze is never drawn over it (nor blinks after an alarm,
    // see below), so that after the frame's work it still holds the levels the count saw.
    settings.setMaze(false);

    FramePipeline pipeline(settings);
    pipeline.setWorkFolder(folder);
    if (trial) {
        RunFiles numbered = RunFiles::numbered();
        numbered.listed = false;  // summary.csv lists them
        numbered.caption = QFileInfo(input).fileName();
        pipeline.setRunFiles(numbered);
    } else {
        pipeline.setRunFiles(RunFiles::fixed(kAnalysisFramesName, kAnalysisReportName, QFileInfo(input).fileName()));
    }
    std::vector<RunSummary> runsEnded;
    pipeline.setRunEnded([&](const RunSummary& summary) { runsEnded.push_back(summary); });
    // What of the results was lost on the way (a full disk, a file that could not be written), each
    // told once as it comes: a failing disk is told by every frame otherwise.
    QStringList lost;
    const auto lose = [&](const QString& text) {
        if (!lost.contains(text)) {
            lost << text;
            say(text);
        }
    };
    QObject::connect(&pipeline, &FramePipeline::problem, lose);
    QObject::connect(&pipeline.writer(), &FileWriter::caughtUp, [&](qint64, qint64, qint64 lines) {
        if (lines > 0)
            lose(QStringLiteral("the disk did not keep up: %1 lines of %2 and %3 were dropped")
                     .arg(lines)
                     .arg(kEventLogName, kAnalysisFramesName));
    });

    InputOutcome outcome;
    bool mazeLoaded = false;
    try {
        LoadPictureFile(setup.mazePath, pipeline.MazeImage);
        mazeLoaded = true;
    } catch (const std::exception& e) {
        outcome.reason = QStringLiteral("the maze mask %1 cannot be read (%2)")
                             .arg(QDir::toNativeSeparators(setup.mazePath), QString::fromUtf8(e.what()));
    }

    std::unique_ptr<Recorder> recorder;
    if (setup.clips) {
        recorder = std::make_unique<Recorder>(settings);
        recorder->setWorkFolder(folder);
        recorder->start();
        QObject::connect(recorder.get(), &Recorder::problem, lose);
        QObject::connect(recorder.get(), &Recorder::paused, [&](const QString& reason) { lose("recording paused: " + reason); });
    }
    // The window's sinks, less the sound: events.csv, the snapshots asked for, and clips named by
    // their time in the video (an event within the previous clip's after-time shares that clip and
    // its name).
    SinkChoice choice;
    choice.snapshots = setup.snapshots;
    choice.recorder = recorder.get();
    choice.clipStem = [](int64_t firstFrameMs) {
        QString stem = analysisClipName(firstFrameMs);
        stem.chop(int(std::strlen(Recorder::kExtension)));
        return stem;
    };
    wireSinks(pipeline, settings, choice);
    // The zones of the settings file, as the window takes them; those refused go into events.csv.
    pipeline.setZones(readZoneSettings(setup.settings.document, FramePipeline::kFrameWidth, FramePipeline::kFrameHeight));

    VideoDecoder decoder;
    if (mazeLoaded) {
        if (const std::optional<QString> problem = decoder.open(input, setup.sequenceRate, setup.conversionThreads, setup.decoderThreads))
            outcome.reason = *problem;
    }
    const bool opened = outcome.reason.isEmpty();
    outcome.end = opened ? InputEnd::Complete : InputEnd::Failed;

    int64_t lastTimeMs = 0;
    int64_t endTimeMs = 0;
    int64_t lastIndex = -1;
    RecordingClock clock;
    RecordingFacts facts;
    bool objectSeen = false;
    bool encoderStuck = false;
    while (opened) {
        if (stop) {
            outcome.end = InputEnd::Stopped;
            break;
        }
        const VideoDecoder::Step step = decoder.next(kFrameWaitMs);
        if (step == VideoDecoder::Step::Waiting)
            continue;
        if (step == VideoDecoder::Step::End || step == VideoDecoder::Step::Failed) {
            // A recording that breaks off is analysed up to where it breaks, and is told as failed.
            if (step == VideoDecoder::Step::Failed || !decoder.failure().isEmpty()) {
                outcome.end = InputEnd::Failed;
                outcome.reason = decoder.failure();
            }
            break;
        }
        const VideoDecoder::Frame& frame = decoder.frame();
        if (lastIndex < 0) {
            if (decoder.durationMs())
                progress.durationMs = *decoder.durationMs();
            clock = findRecordingClock(input, decoder.recorded(), decoder.encoder(), decoder.durationMs());
            facts.clock = recordingClockName(clock.source);
            facts.brightest = 0;
            // Every wall time is the recording's start plus the video's time.
            pipeline.setRecordingStart(clock.start);
            if (recorder)
                recorder->setWallOrigin(clock.start);
            // One run over the whole recording, or the first of the trial's, its clock the video's own
            // from its start.
            if (startsWithRecording) {
                pipeline.setVideoPosition(frame.timeMs, frame.index);
                pipeline.startRun(0, clock.start.addMSecs(frame.timeMs));
            }
        }
        pipeline.setVideoPosition(frame.timeMs, frame.index);
        if (frame.droppedBefore > 0) {
            // On the line of the first frame after the gap.
            Event dropped;
            dropped.kind = EventKind::FramesDropped;
            dropped.source = input;
            dropped.frames = int(std::min<int64_t>(frame.droppedBefore, INT_MAX));
            dropped.durationMs = frame.droppedMs;
            dropped.detail = QStringLiteral("the decoder left out %1 frames before this one").arg(frame.droppedBefore);
            pipeline.recordEvent(dropped);
        }
        if (recorder) {
            recorder->pushFrame(frame.data, frame.bytes, frame.timeMs);
            auto since = std::chrono::steady_clock::now();
            int64_t encoded = recorder->framesEncoded();
            while (!encoderStuck && !stop && recorder->framesIn() - recorder->framesEncoded() > kEncoderBacklog) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (recorder->framesEncoded() != encoded) {
                    encoded = recorder->framesEncoded();
                    since = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - since > kEncoderPatience) {
                    encoderStuck = true;
                    lose("the clip encoder has stopped encoding; the clips may lack frames");
                }
            }
            // The recorder's words from its threads reach it here, as they would in an event loop.
            if (frame.index % 32 == 0)
                QCoreApplication::processEvents();
        }
        pipeline.resetBlink();
        pipeline.ProcessPixels(frame.data, frame.bytes, frame.timeMs);
        // The frame as the count saw it, less the pixels it counted (it clears them), which were full.
        int brightest = BrightestBlueGreen(pipeline.FrameImage);
        if (pipeline.objectPixels() > 0) {
            objectSeen = true;
            brightest = std::max(brightest, settings.full());
        }
        facts.brightest = std::max(*facts.brightest, brightest);
        lastTimeMs = frame.timeMs;
        lastIndex = frame.index;
        endTimeMs = frame.timeMs + decoder.frameIntervalMs();
        progress.positionMs = endTimeMs;
        progress.frames = frame.index + 1;
    }

    // The lines that close the analysis carry the last frame's place.
    if (lastIndex >= 0)
        pipeline.setVideoPosition(lastTimeMs, lastIndex);
    pipeline.endAlarmEvent();
    if (recorder) {
        recorder->finish();
        // Its last words (a clip that could not be written) come from its threads.
        QCoreApplication::processEvents();
    }
    if (lastIndex >= 0 && !objectSeen)
        say(QStringLiteral("no frame holds a pixel of the object (blue and green at or above %1); the brightest blue and "
                           "green seen together were at %2: try [settings] full=%2 or lower")
                .arg(settings.full())
                .arg(*facts.brightest));
    if (decoder.droppedFrames() > 0)
        say(QStringLiteral("the decoder dropped %1 of its frames, in %2 places (the \"frames dropped\" lines of %3)")
                .arg(decoder.droppedFrames())
                .arg(decoder.droppedGaps())
                .arg(kEventLogName));
    Event ended;
    ended.kind = EventKind::SourceEnded;
    ended.source = input;
    ended.detail = outcome.end == InputEnd::Complete ? QStringLiteral("the recording ended")
        : outcome.end == InputEnd::Stopped           ? QStringLiteral("the analysis was stopped")
                                                     : outcome.reason;
    pipeline.recordEvent(ended);

    // Every snapshot and line of the run is on the disk before the run's summary names them.
    pipeline.writer().drain();
    const bool endedByRecording = pipeline.isRunning();
    if (pipeline.isRunning()) {
        outcome.summary = pipeline.endRun(endTimeMs, clock.start.addMSecs(endTimeMs));
    } else if (!trial || runsEnded.empty()) {
        outcome.summary = unfinishedSummary(setup, QString());
        // A recording in which the trial's rules began no run: its line says run 0.
        if (trial)
            outcome.summary.number = 0;
    }
    if (trial) {
        outcome.runs = runsEnded;
        if (!runsEnded.empty()) {
            // The line of the analysis as a whole: the recording's frames, the runs' alarms.
            outcome.summary = runsEnded.back();
            outcome.summary.frames = int(std::min<int64_t>(lastIndex + 1, INT_MAX));
            outcome.summary.alarms = 0;
            for (const RunSummary& run : runsEnded)
                outcome.summary.alarms += run.alarms;
        }
    }
    // The report picture and the lines of the end, with what could not be written told.
    pipeline.writer().drain();
    // Results that lack a part are no analysis to build on: the recording is failed, with what is
    // missing. A stopped analysis stays stopped.
    const auto failOnLoss = [&] {
        if (lost.isEmpty() || outcome.end == InputEnd::Stopped)
            return;
        const QString missing = QStringLiteral("its results are incomplete: ") + lost.join("; ");
        outcome.reason = outcome.end == InputEnd::Failed && !outcome.reason.isEmpty() ? outcome.reason + "; " + missing : missing;
        outcome.end = InputEnd::Failed;
    };
    failOnLoss();
    outcome.summary.status = outcome.end == InputEnd::Complete ? QString()
        : outcome.end == InputEnd::Stopped                     ? QString(kAnalysisStopped)
                                                               : QString(kAnalysisFailed);
    outcome.summary.dropped = decoder.droppedFrames();
    // A line a run under the trial's rules: the runs that ended by a rule are complete, the last one
    // ended as the analysis did.
    QStringList summaryLines;
    if (trial && !outcome.runs.empty()) {
        for (size_t i = 0; i < outcome.runs.size(); ++i) {
            RunSummary run = outcome.runs[i];
            run.dropped = outcome.summary.dropped;
            if (i + 1 == outcome.runs.size() && endedByRecording)
                run.status = outcome.summary.status;
            summaryLines << analysisSummaryLine(run, input, outcome.end == InputEnd::Complete, QFileInfo(folder).fileName(), facts);
        }
    } else {
        summaryLines << analysisSummaryLine(
            outcome.summary, input, outcome.end == InputEnd::Complete, QFileInfo(folder).fileName(), facts);
    }
    // Not written, the summary written at the start stays and says the recording is unfinished.
    if (const std::optional<QString> problem = writeSummaryFile(QDir(folder).filePath(kAnalysisSummaryName), summaryLines)) {
        lose(*problem);
        failOnLoss();
    }
    progress.done = true;
    return outcome;
}
