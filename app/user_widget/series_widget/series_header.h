#pragma once

#include "app/model/book.h"
#include "app/user_widget/long_press_menu_holder.h"

#include <QColor>
#include <QList>
#include <QStringList>
#include <QPointer>
#include <QWidget>

#include <optional>

class StackedImagePreview;
class ColorBlendBackground;

// The top of a series page: the blurred colours of its books, their stacked covers, the
// title (or the sub-series chooser), the reading time, the read button and a capsule of
// actions at the top right.
class SeriesHeader : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString seriesName;
        QWidget* subSeriesSelector = nullptr; // in place of the title
        QList<Book> books;
        QString appPath;
        // The covers and colours to show instead of the local books' (remote books).
        std::optional<QStringList> coverPaths;
        std::optional<QList<QColor>> colours;
        QWidget* readRow = nullptr; // the read button, with the details button beside it
        qint64 readingSeconds = 0;
        QList<QWidget*> actions;    // the capsule, in order
        LongPressMenuHolder::ItemsBuilder coverMenu;
        bool coverMenuEnabled = true;
    };
    explicit SeriesHeader(Options options, QWidget* parent = nullptr);

    // Cover paths and the colours the background blends (the first three books').
    static QStringList coverPaths(const QList<Book>& books, const QString& appPath);
    static QList<QColor> backgroundColors(const QList<Book>& books);

    QWidget* capsule() const { return capsule_; }
    StackedImagePreview* preview() const { return preview_; }
    LongPressMenuHolder* coverMenuHolder() const { return holder_; }
    QString readingTimeText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    ColorBlendBackground* background_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* capsule_ = nullptr;
    StackedImagePreview* preview_ = nullptr;
    LongPressMenuHolder* holder_ = nullptr;
    QWidget* readingTime_ = nullptr;
};
