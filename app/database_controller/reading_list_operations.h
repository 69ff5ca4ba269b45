#pragma once

#include <QObject>

// The change stream of the reading lists: open reading-list views reload on `changed`.
class ReadingListOperations : public QObject {
    Q_OBJECT
public:
    static ReadingListOperations& instance();
    static void notifyChanged() { emit instance().changed(); }

signals:
    void changed();

private:
    ReadingListOperations() = default;
};
