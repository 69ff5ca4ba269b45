/*
 * Turns the list of visible tiles into load requests and their release. setVisible compares the
 * new items with held_, keeps, releases or marks what left, and then requests what is new; a timer
 * later drops the marked ones through releaseExpired. Book requests are counted per controller and
 * key in a map shared by the scopes, so a book's load is cancelled when its last holder lets go.
 * The scope may outlive its controller: calls to it are then skipped, while the counts are still
 * cleared.
 */
#include "app/page_controller/stream_library/stream_load_scope.h"

#include "app/page_controller/stream_library/stream_book_controller.h"

#include <algorithm>

namespace {

// Per controller, how many scopes hold each book's metadata request. An entry lives only
// while its count is at least 1, so a controller with no held books leaves nothing here.
QHash<const StreamBookController*, QHash<QString, int>>& streamScopeOwners()
{
    // The controller's address serves only as a key and is not dereferenced, so an entry can still
    // be found and removed after the controller is gone.
    static QHash<const StreamBookController*, QHash<QString, int>> owners;
    return owners;
}

} // namespace

StreamLoadScope::StreamLoadScope(StreamBookController& controller) : controller_(&controller), owner_(&controller)
{
    // The grace time is read off the loads' clock, so a stepped clock decides it.
    graceTimer_.setInterval(50);
    QObject::connect(&graceTimer_, &QTimer::timeout, [this]() { releaseExpired(); });
}

qint64 StreamLoadScope::now() const
{
    // The 0 of a vanished controller is no real time; releaseExpired therefore tests the
    // controller before it compares times.
    return controller_ ? controller_->metadataLoads().now() : 0;
}

bool StreamLoadScope::isRunning(const Held& held) const
{
    if (!controller_) {
        return false;
    }
    switch (held.item.kind) {
    case Kind::book:
        return controller_->isMetadataLoadRunning(held.item.key);
    case Kind::folder:
        return controller_->folderCovers().isFolderSearchRunning(held.item.key);
    case Kind::series:
        return controller_->folderCovers().isSeriesSearchRunning(held.item.key);
    }
    return false;
}

void StreamLoadScope::releaseExpired()
{
    const qint64 at = now();
    QList<Held> expired;
    held_.removeIf([&](const Held& held) {
        // An item that left at 1000 stays at 1499 and goes at the first tick from 1500 on. Without
        // a controller the leaving items go at once.
        if (held.leftAt && (!controller_ || at - *held.leftAt >= releaseGraceMs)) {
            expired.append(held);
            return true;
        }
        return false;
    });
    // Released only after held_ is settled, so the calls into the controller do not run in the
    // middle of the removal.
    for (const Held& held : expired) {
        release(held, QStringLiteral("item_disposed"));
    }
    if (std::none_of(held_.cbegin(), held_.cend(), [](const Held& held) { return held.leftAt.has_value(); })) {
        graceTimer_.stop();
    }
}

StreamLoadScope::~StreamLoadScope()
{
    // Gives back this scope's share of the counts; otherwise its books would count as held for
    // good.
    releaseAll();
}

int StreamLoadScope::owners(const StreamBookController* controller, const QString& key)
{
    // value() yields 0 for an unknown controller or key and, unlike operator[], adds no entry.
    return streamScopeOwners().value(controller).value(key);
}

QStringList StreamLoadScope::heldKeys() const
{
    QStringList keys;
    for (const Held& held : held_) {
        if (!held.leftAt) {
            keys.append(held.item.key);
        }
    }
    return keys;
}

QStringList StreamLoadScope::leavingKeys() const
{
    QStringList keys;
    for (const Held& held : held_) {
        if (held.leftAt) {
            keys.append(held.item.key);
        }
    }
    return keys;
}

void StreamLoadScope::setVisible(const QList<Item>& items, const CloudMount& mount)
{
    const auto sameMount = [&](const Held& held) { return held.mount.selectionKey() == mount.selectionKey(); };
    // A tile whose identity changed (another book, path or mount) lets go of the old one
    // under the values it asked with; one that only left the screen keeps a running load
    // for the grace time, and one back within it keeps its request.
    const qint64 at = now();
    QList<Held> kept;
    QList<Held> released;
    for (Held held : std::as_const(held_)) {
        // A held item of another mount goes even if the same tile is still in view; the loop at
        // the end then requests it for the new mount.
        if (!sameMount(held)) {
            released.append(held);
        } else if (items.contains(held.item)) {
            held.leftAt.reset();
            kept.append(held);
        } else if (held.leftAt ? at - *held.leftAt < releaseGraceMs : isRunning(held)) {
            // The time is set once, when the item first leaves. Later calls while it is out of
            // view go by the clock alone and do not extend the grace time, even if the load has
            // ended meanwhile.
            if (!held.leftAt) {
                held.leftAt = at;
            }
            kept.append(held);
        } else {
            released.append(held);
        }
    }
    held_ = kept;
    for (const Held& held : released) {
        release(held, QStringLiteral("item_disposed"));
    }
    const bool leaving = std::any_of(held_.cbegin(), held_.cend(), [](const Held& held) { return held.leftAt.has_value(); });
    if (leaving && !graceTimer_.isActive()) {
        graceTimer_.start();
    } else if (!leaving) {
        graceTimer_.stop();
    }
    for (const Item& item : items) {
        // held_ grows within this loop, so an item listed twice is found the second time and asks
        // once.
        const bool already = std::any_of(held_.cbegin(), held_.cend(), [&](const Held& held) { return held.item == item; });
        if (already || item.key.isEmpty()) {
            continue;
        }
        const Held held{item, mount, std::nullopt};
        held_.append(held);
        request(held);
    }
}

void StreamLoadScope::releaseAll(const QString& reason)
{
    graceTimer_.stop();
    // Emptied before the releases, so a second call finds nothing and no count is lowered twice.
    const QList<Held> held = std::exchange(held_, {});
    for (const Held& one : held) {
        release(one, reason);
    }
}

void StreamLoadScope::request(const Held& held)
{
    if (!controller_) {
        return;
    }
    switch (held.item.kind) {
    case Kind::book:
        // Each holding scope adds one and also passes its request on; the count matters on
        // release.
        ++streamScopeOwners()[owner_][held.item.key];
        controller_->requestMetadataLoad(held.item.key, held.item.file, held.mount);
        return;
    case Kind::folder:
        controller_->folderCovers().requestFolderCover(held.item.key, held.item.file, held.mount);
        return;
    case Kind::series:
        controller_->folderCovers().requestSeriesCover(held.item.key, held.item.file, held.mount);
        return;
    }
}

void StreamLoadScope::release(const Held& held, const QString& reason)
{
    const StreamBookController* owner = owner_;
    switch (held.item.kind) {
    case Kind::book: {
        auto& counts = streamScopeOwners();
        auto map = counts.find(owner);
        if (map == counts.end()) {
            return;
        }
        // With two holders the first release lowers 2 to 1 and returns, leaving the load alone;
        // the second removes the key and cancels.
        const int count = map->value(held.item.key);
        if (count >= 2) {
            map->insert(held.item.key, count - 1);
            return;
        }
        map->remove(held.item.key);
        if (map->isEmpty()) {
            counts.erase(map);
        }
        if (controller_) {
            controller_->releaseMetadataLoad(held.item.key, reason);
        }
        return;
    }
    // Covers have no count, so a release goes straight to the cover search.
    case Kind::folder:
        if (controller_) {
            controller_->folderCovers().cancelFolderCover(held.item.key, reason);
        }
        return;
    case Kind::series:
        if (controller_) {
            controller_->folderCovers().cancelSeriesCover(held.item.key);
        }
        return;
    }
}
