#pragma once

#include <QList>
#include <QString>

#include <functional>

// One entry of a book's menu or of the selection menu. An entry with sub-entries opens
// them when chosen; its own action does nothing.
struct BookMenuEntry {
    QString key;
    QString label;
    QString icon; // a glyph
    bool destructive = false;
    bool enabled = true;
    std::function<void()> action;
    QList<BookMenuEntry> children;
};
