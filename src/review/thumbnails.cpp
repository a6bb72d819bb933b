/*
 * Pictures are decoded on the global pool's threads, and each result returns as a queued call to
 * the receiving object's thread. A thumbnail comes from the cache or starts a read, with the set
 * of asked paths preventing a second one for the same path. Cache and set change only in thumbnail
 * and in that queued call, so they need no lock while thumbnail is called on the cache's own
 * thread.
 */
#include "review/thumbnails.h"

#include <QImageReader>
#include <QPointer>
#include <QThreadPool>

namespace {

// Pictures bigger than this are not read: a hostile file never makes the pool allocate without end.
constexpr int kMaxPictureSide = 8192;

QImage readPicture(const QString& path, QSize scaled)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // The limit is checked before decoding, so a picture whose size cannot be told beforehand is
    // refused too.
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return {};
    // 1920x1080 into 64x48 gives 64x36.
    if (scaled.isValid())
        reader.setScaledSize(size.scaled(scaled, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent), m_cache(2000) { }

QVariant ThumbnailCache::thumbnail(const QString& path)
{
    if (QPixmap* found = m_cache.object(path))
        return *found;
    if (m_asked.contains(path))
        return {};
    m_asked.insert(path);
    QPointer<ThumbnailCache> self(this);
    QThreadPool::globalInstance()->start([self, path] {
        const QImage image = readPicture(path, QSize(kWidth, kHeight));
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, image] {
                if (!self)
                    return;
                // A picture that cannot be read keeps its empty place, and is not asked for again.
                if (!image.isNull()) {
                    // The cache owns the pixmap and counts it as 1, so its limit of 2000 is a
                    // number of pictures.
                    self->m_cache.insert(path, new QPixmap(QPixmap::fromImage(image)));
                    // Forgotten here, so that a thumbnail the full cache has dropped can be read
                    // again.
                    self->m_asked.remove(path);
                }
                emit self->loaded(path);
            },
            Qt::QueuedConnection);
    });
    return {};
}

void loadPictureAside(const QString& path, QObject* context, std::function<void(const QImage&)> done)
{
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, path, done = std::move(done)] {
        const QImage image = readPicture(path, QSize());
        if (guard)
            QMetaObject::invokeMethod(guard.data(), [done, image] { done(image); }, Qt::QueuedConnection);
    });
}
