#pragma once

#include "app/model/sub_series.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// Shows the current sub-series of a series with its book count; a tap opens the
// selection sheet and reports a different choice. It keeps no state: the owner passes
// the current id and rebuilds it after a choice.
class SubSeriesSelector : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 440;

    struct Options {
        QList<SubSeries> subSeries;
        qint64 selectedId = 0;
        std::optional<QString> title;
        bool fullWidth = false;
        QHash<qint64, int> bookCounts;
        QHash<qint64, QString> coverPaths;
        std::function<void(qint64)> onSelected;
    };
    explicit SubSeriesSelector(Options options, QWidget* parent = nullptr);

    QWidget* chooser() const { return chooser_; }
    QString shownName() const;
    QString shownCount() const;
    // What a choice from the sheet does: `onSelected` only for another id.
    void report(std::optional<qint64> picked);

private:
    void showSelection();

    Options options_;
    QWidget* chooser_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* count_ = nullptr;
};
