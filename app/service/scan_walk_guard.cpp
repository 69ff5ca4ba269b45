/*
 * Bounds a walk over a folder tree and breaks its loops; the walk itself is done by the caller,
 * which asks before each step. admitFolder records a child's depth and parent under its plain
 * path, and admitListing climbs those parent links to compare listing hashes. A folder therefore
 * has to be admitted before its listing is checked, or it has no ancestors to compare with.
 * Repeats are counted, while a bound that is hit is kept as the stop reason.
 */
#include "app/service/scan_walk_guard.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>

ScanWalkGuard::ScanWalkGuard(ScanWalkBounds bounds, const QString& root) : bounds_(bounds)
{
    depth_.insert(plainPath(root), 0);
}

QString ScanWalkGuard::plainPath(const QString& path)
{
    // ".." is kept as an ordinary segment; "\a\.\b/" becomes "/a/b", and an empty path becomes
    // "/".
    QStringList kept;
    for (const QString& segment : QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
        if (!segment.isEmpty() && segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QByteArray ScanWalkGuard::listingPrint(const QList<CloudFileInfo>& listed)
{
    // Names with their kind, size and time, in name order: what a link to a folder lists
    // again, whatever path it is reached by.
    QStringList lines;
    lines.reserve(listed.size());
    for (const CloudFileInfo& entry : listed) {
        lines.append(entry.name + QLatin1Char('\t') + QLatin1Char(entry.isFolder ? 'd' : 'f') + QLatin1Char('\t') +
                     QString::number(entry.size) + QLatin1Char('\t') +
                     QString::number(entry.modifiedTime.isValid() ? entry.modifiedTime.toMSecsSinceEpoch() : 0));
    }
    // Sorted so that the order in which a server lists entries does not change the hash.
    std::sort(lines.begin(), lines.end());
    return QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
}

void ScanWalkGuard::stopAt(Stop stop)
{
    if (stop_ == Stop::none) {
        stop_ = stop;
    }
}

bool ScanWalkGuard::admitListing(const QString& folder, const QList<CloudFileInfo>& listed)
{
    const QString plain = plainPath(folder);
    const QByteArray print = listingPrint(listed);
    // Only folders above this one count: two sibling folders may well list alike.
    QString above = parent_.value(plain);
    // The root has no parent entry, so the climb ends there on a null string.
    for (int steps = 0; !above.isNull() && steps <= bounds_.maxDepth; ++steps) {
        if (prints_.value(above) == print) {
            ++repeated_;
            return false;
        }
        above = parent_.value(above);
    }
    prints_.insert(plain, print);
    return true;
}

bool ScanWalkGuard::admitFolder(const QString& parent, const QString& child)
{
    const QString plainParent = plainPath(parent);
    const QString plainChild = plainPath(child);
    // Tested before the bounds, so a folder met again counts as a repeat and never as a stop.
    if (depth_.contains(plainChild)) {
        ++repeated_;
        return false;
    }
    // With maxDepth 40, a child of a folder at depth 40 would be at 41 and is refused.
    const int depth = depth_.value(plainParent, 0) + 1;
    if (depth > bounds_.maxDepth) {
        stopAt(Stop::depth);
        return false;
    }
    if (folders_ >= bounds_.maxFolders) {
        stopAt(Stop::folders);
        return false;
    }
    ++folders_;
    depth_.insert(plainChild, depth);
    parent_.insert(plainChild, plainParent);
    return true;
}

bool ScanWalkGuard::admitBook()
{
    if (books_ >= bounds_.maxBooks) {
        stopAt(Stop::books);
        return false;
    }
    ++books_;
    return true;
}
