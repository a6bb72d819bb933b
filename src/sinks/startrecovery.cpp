/*
 * Queues the recovery as one job on the pipeline's writer and hands its status text to the
 * caller's callback.
 */
#include "sinks/startrecovery.h"

#include "image/baseimage.h"
#include "sinks/crashrecovery.h"
#include "sinks/eventlog.h"
#include "pipeline/framepipeline.h"
#include "runs/runlog.h"
#include "runs/runrecovery.h"
#include "writer/filewriter.h"

#include <memory>

void recoverAfterCrash(FramePipeline& pipeline, int limit, std::function<void(const QString&)> done)
{
    // The job runs later on the writer, so it gets its own copy of the image and never reads the
    // pipeline's.
    auto maze = std::make_shared<tbw32image>();
    maze->CopyFrom(pipeline.MazeImage);
    auto text = std::make_shared<QString>();
    pipeline.writer().post(
        FileWriter::Load::Other,
        [folder = pipeline.workFolder(), maze, limit, text] {
            EventLog log;
            QString said = recoverWorkFolder(folder, log).statusText();
            const QString runs = recoverRuns(folder, *maze, limit).statusText();
            // Empty parts leave no stray separator: "A" and "B" give "A; B", and a notice "N" goes
            // in front, "N; A; B".
            if (!runs.isEmpty())
                said = said.isEmpty() ? runs : said + "; " + runs;
            // A log of an older layout that recovery put aside is told with the rest.
            if (const std::optional<QString> notice = log.takeNotice())
                said = said.isEmpty() ? *notice : *notice + "; " + said;
            *text = said;
        },
        [text, done = std::move(done)] { done(*text); });
}
