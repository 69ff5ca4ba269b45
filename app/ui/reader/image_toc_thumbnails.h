#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>

#include <climits>
#include <optional>

// What a thumbnail grid holds between paints: the thumbnails the last paint drew, those
// being made, and those that could not be. A paint keeps only what it drew, so memory
// follows the view and the byte-bounded cache decides about everything else.
template <typename Key>
class ImageTocThumbnails {
public:
    // During a paint: the thumbnail for `key`, held or found by `fromCache`; a null image
    // when there is none yet, and then the key is asked for unless it failed before.
    template <typename FromCache>
    QImage lookup(const Key& key, FromCache&& fromCache)
    {
        QImage image = shown_.value(key);
        if (image.isNull()) {
            if (std::optional<QImage> cached = fromCache()) {
                image = *cached;
            } else if (!failed_.contains(key)) {
                missing_.append(key);
            }
        }
        if (!image.isNull()) {
            drawn_.insert(key, image);
        }
        return image;
    }

    // Ends a paint: holds what it drew and answers the keys to start making now, each
    // once, with at most `maxInFlight` made at a time.
    QList<Key> finishPaint(int maxInFlight = INT_MAX)
    {
        shown_ = std::move(drawn_);
        drawn_.clear();
        QList<Key> start;
        for (const Key& key : std::as_const(missing_)) {
            if (loading_.size() >= maxInFlight) {
                break; // the next paint after a load asks for more
            }
            if (!loading_.contains(key)) {
                loading_.insert(key);
                start.append(key);
            }
        }
        missing_.clear();
        return start;
    }

    // A thumbnail arrived; it is held until the next paint, even if the cache let it go.
    void loaded(const Key& key, const QImage& image)
    {
        loading_.remove(key);
        shown_.insert(key, image);
    }
    void failed(const Key& key)
    {
        loading_.remove(key);
        failed_.insert(key);
    }

    bool hasFailed(const Key& key) const { return failed_.contains(key); }
    void clearShown() { shown_.clear(); }
    void clearFailed() { failed_.clear(); }
    int shownCount() const { return static_cast<int>(shown_.size()); }
    int inFlight() const { return static_cast<int>(loading_.size()); }

private:
    QHash<Key, QImage> shown_;
    QHash<Key, QImage> drawn_;
    QList<Key> missing_;
    QSet<Key> loading_;
    QSet<Key> failed_;
};
