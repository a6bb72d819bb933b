/*
 * Turns a Matroska clip into an MP4 beside it and hands out a descriptor of that MP4. openMp4
 * compares the modification times of the two files and returns the kept MP4 when it is current;
 * otherwise remux writes a hidden part file, which gets the final name only once it is complete.
 * One mutex covers all of this, so within a ClipCache the part file has one writer at a time.
 */
#include "web/webclip.h"

#include <QFile>

#include <gst/gst.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr GstClockTime kRemuxTimeout = 60 * GST_SECOND;

int openRegular(const QByteArray& path, struct stat* stat)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, stat) != 0 || !S_ISREG(stat->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool newer(const struct stat& a, const struct stat& b)
{
    // Equal times count as newer, so an MP4 stamped in the same instant as its clip is not made
    // again.
    return a.st_mtim.tv_sec > b.st_mtim.tv_sec
        || (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec);
}

}  // namespace

QString ClipCache::remux(const QString& source, const QString& target)
{
    GError* error = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &error)) {
        const QString reason = error ? QString::fromUtf8(error->message) : QString("GStreamer does not start");
        g_clear_error(&error);
        return reason;
    }
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=in ! matroskademux ! h264parse ! mp4mux faststart=true ! filesink name=out", &error);
    if (!pipeline) {
        const QString reason = error ? QString::fromUtf8(error->message) : QString("no remux pipeline");
        g_clear_error(&error);
        return reason;
    }
    // gst_parse_launch may set an error even when it returns a pipeline, so it is cleared on this
    // path too.
    g_clear_error(&error);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // The paths are set as properties and not put in the launch text, where a space or a quote
    // would be parsed.
    g_object_set(in, "location", QFile::encodeName(source).constData(), nullptr);
    g_object_set(out, "location", QFile::encodeName(target).constData(), nullptr);
    gst_object_unref(in);
    gst_object_unref(out);
    QString reason;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        reason = "the remux does not start";
    } else {
        GstBus* bus = gst_element_get_bus(pipeline);
        // Blocks until the end of the stream, an error or 60 seconds, whichever comes first; null
        // means the time ran out.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, kRemuxTimeout, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!message) {
            reason = "the remux took too long";
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            reason = failure ? QString::fromUtf8(failure->message) : QString("the remux failed");
            g_clear_error(&failure);
        }
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    // Going to NULL stops the streaming and closes both files, which has to happen before the
    // caller renames the target and before the last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return reason;
}

int ClipCache::openMp4(const QString& folder, const QString& name, struct stat* stat, QString* failure)
{
    // Drops the four characters of ".mkv", so name must be at least that long.
    const QString stem = name.chopped(4);
    const QString source = folder + '/' + name;
    const QString target = folder + '/' + stem + ".mp4";
    // Held through the remux: a second request for the same clip waits here, then finds the
    // finished MP4.
    std::lock_guard lock(m_mutex);
    struct stat clip {};
    const int clipFd = openRegular(QFile::encodeName(source), &clip);
    if (clipFd < 0) {
        *failure = "the clip is gone";
        return -1;
    }
    ::close(clipFd);
    const int cached = openRegular(QFile::encodeName(target), stat);
    if (cached >= 0 && newer(*stat, clip))
        return cached;
    if (cached >= 0)
        ::close(cached);
    // The leading dot keeps the unfinished file outside the names isServedName accepts. A part
    // left by an interrupted remux is removed first.
    const QString part = folder + "/." + stem + ".mp4.part";
    ::unlink(QFile::encodeName(part).constData());
    const QString reason = remux(source, part);
    if (!reason.isEmpty()) {
        ::unlink(QFile::encodeName(part).constData());
        *failure = "The clip cannot be remuxed: " + reason;
        return -1;
    }
    // A rename within one folder swaps the file in one step, so a reader that already has the old
    // MP4 open keeps it whole.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(QFile::encodeName(part).constData());
        *failure = "The remuxed clip cannot be kept";
        return -1;
    }
    // Opened afresh to fill stat again, which may still describe the outdated MP4.
    const int fd = openRegular(QFile::encodeName(target), stat);
    if (fd < 0)
        *failure = "The remuxed clip cannot be opened";
    return fd;
}
