#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class StreamBookController;

// What a stream grid has on screen, turned into the controller's load requests: a book
// tile asks for its metadata, a folder tile for its cover, a book-server series tile for
// the series thumbnail, while it is in view, and lets go once it leaves. The grid computes
// which tiles meet its viewport (their rectangles, not one widget per tile) and hands them
// over after every scroll, layout or listing change. Two tiles of one book, in one grid or
// in two, hold a single request: only the last one to leave cancels it.
//
// A tile that leaves while its load already runs keeps it for `releaseGraceMs` on the
// loads' clock: scrolled back within that time it finds its fetch still going instead of
// starting it again. A load that has not started is let go at once, so a fling leaves
// nothing behind.
class StreamLoadScope {
public:
    enum class Kind { book, folder, series };
    struct Item {
        Kind kind = Kind::book;
        QString key;
        CloudFileInfo file;
        bool operator==(const Item& other) const
        {
            return kind == other.kind && key == other.key && file.path == other.file.path;
        }
    };

    static constexpr qint64 releaseGraceMs = 500;

    explicit StreamLoadScope(StreamBookController& controller);
    ~StreamLoadScope();
    StreamLoadScope(const StreamLoadScope&) = delete;
    StreamLoadScope& operator=(const StreamLoadScope&) = delete;

    // The items in view now, for the mount they were listed on. Items that left are
    // released first, then the new ones ask, the last of them first in the queue.
    void setVisible(const QList<Item>& items, const CloudMount& mount);
    // Every held request goes (the grid is hidden, rebuilt for another folder, or closed).
    void releaseAll(const QString& reason = QStringLiteral("item_disposed"));
    // The keys of the items in view; `leavingKeys` those gone but kept for the grace time.
    QStringList heldKeys() const;
    QStringList leavingKeys() const;
    // How many scopes of the controller hold the book's metadata request.
    static int owners(const StreamBookController* controller, const QString& key);

private:
    struct Held {
        Item item;
        CloudMount mount;
        std::optional<qint64> leftAt; // on the loads' clock
    };
    void request(const Held& held);
    void release(const Held& held, const QString& reason);
    bool isRunning(const Held& held) const;
    qint64 now() const;
    // Lets go of the leaving items whose grace time is over.
    void releaseExpired();

    QPointer<StreamBookController> controller_;
    const StreamBookController* owner_; // the counts' key, also once the controller is gone
    QList<Held> held_;
    QTimer graceTimer_;
};
