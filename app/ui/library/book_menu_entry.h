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

    static BookMenuEntry make(QString key, QString label, QString icon, std::function<void()> action,
                              bool destructive = false)
    {
        BookMenuEntry e;
        e.key = std::move(key);
        e.label = std::move(label);
        e.icon = std::move(icon);
        e.action = std::move(action);
        e.destructive = destructive;
        return e;
    }
};
