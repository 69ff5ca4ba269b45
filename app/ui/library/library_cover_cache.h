#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

// Cover pictures decoded off the UI thread at the size they are drawn and kept, so a
// grid of thousands of books only ever decodes what scrolls into view. An entry is
// keyed by the library's image key (a new key after a cover changes) and the size.
class LibraryCoverCache : public QObject {
    Q_OBJECT
public:
    explicit LibraryCoverCache(QObject* parent = nullptr);
    ~LibraryCoverCache() override;

    // The decoded picture, or a null image while it decodes (`ready` follows) or when
    // the file is missing or unreadable (remembered, not retried for the same key).
    QImage cover(const QString& imageKey, const QString& path, QSize size);
    // Waits for the decodes that run now (tests).
    void waitForDone();

signals:
    void ready();

private:
    void finished(const QString& cacheKey, const QImage& image);

    QThreadPool pool_;
    QCache<QString, QImage> images_;
    QHash<QString, bool> pending_;
    QHash<QString, bool> failed_;
};
