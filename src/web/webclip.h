#pragma once
// A clip as the browser plays it: the Matroska clip remuxed once, without encoding again, into an MP4
// beside it (alarm-X.mp4 beside alarm-X.mkv), kept and served from there while it is newer than the clip.

#include <QString>

#include <mutex>

#include <sys/stat.h>

class ClipCache {
public:
    // The MP4 of clip name (a served .mkv name) in folder, made when it is missing or older than the
    // clip; its descriptor, open for reading, with its fstat in stat; -1 with the reason in failure.
    // Waits for the remux, on the caller's thread (a server's worker); one remux at a time.
    int openMp4(const QString& folder, const QString& name, struct stat* stat, QString* failure);

    // The remux alone: source (Matroska, H.264) into target (MP4, its index first). Empty when done,
    // else the reason.
    static QString remux(const QString& source, const QString& target);

private:
    std::mutex m_mutex;
};
