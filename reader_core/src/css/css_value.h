#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// One declared or computed value: its text, the path its url references resolve
// against, and whether it was taken from an important declaration. Immutable and shared
// between declarations and computed styles.
class CssValue {
public:
    CssValue(QString text, QString basePath = {}, bool important = false)
        : text_(std::move(text)), basePath_(std::move(basePath)), important_(important)
    {
    }

    const QString& text() const { return text_; }
    const QString& basePath() const { return basePath_; }
    bool important() const { return important_; }

    // Every url reference of the text, in order, resolved against `basePath`.
    QStringList urls() const;

private:
    QString text_;
    QString basePath_;
    bool important_;
};

using CssValuePtr = std::shared_ptr<const CssValue>;
