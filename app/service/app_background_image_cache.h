#pragma once

#include "platform/shared_future.h"

#include <QImage>
#include <QString>

#include <memory>

// The app background picture, decoded once ahead of its first frame and kept while it
// is shown. Preparing never fails: a picture that cannot be decoded is logged and simply
// not drawn.
class AppBackgroundImageCache {
public:
    AppBackgroundImageCache() = default;
    ~AppBackgroundImageCache();

    // Calls for the same path share one load; another path drops the previous picture.
    SharedFuture<void> prepare(const QString& path);
    void dispose();

    const QString& path() const { return path_; }
    // The decoded picture; null until the load is done or when it failed.
    QImage image() const { return prepared_ ? prepared_->image : QImage(); }
    // Why the picture could not be decoded; empty otherwise.
    QString error() const { return prepared_ ? prepared_->error : QString(); }

    struct Prepared {
        QImage image;
        QString error;
    };

private:
    QString path_;
    std::shared_ptr<Prepared> prepared_;
    std::optional<SharedFuture<void>> pending_;
};
