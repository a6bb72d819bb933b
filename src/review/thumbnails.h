#pragma once
// Small pictures of the snapshots beside their lines: read and scaled on the pool's threads, never on
// the window's, and kept in a bounded cache.

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>

class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr int kWidth = 64, kHeight = 48;
    explicit ThumbnailCache(QObject* parent = nullptr);

    // The thumbnail when it is loaded; otherwise nothing yet, and it is asked for (loaded says when).
    QVariant thumbnail(const QString& path);

signals:
    void loaded(const QString& path);

private:
    QCache<QString, QPixmap> m_cache;
    QSet<QString> m_asked;
};

// Reads a whole picture on the pool's threads and hands it to done on context's thread (a null image
// when it could not be read).
void loadPictureAside(const QString& path, QObject* context, std::function<void(const QImage&)> done);
