#pragma once

#include "app/service/save_image.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class DesktopDialog;
class QLabel;
class QProgressBar;
class QPushButton;

// Replaces the book's cover with the page bytes; fails by throwing.
using PageCoverSetter = std::function<QCoro::Task<>(QByteArray)>;

// The long-press page menu of the image readers: save the pressed page (or, with a
// current-page loader, the pressed and the current page apart) or make it the cover.
// While the cover is being set every row is disabled and the dialog stays open; a failed
// cover change is shown in the dialog, never thrown.
class ReaderPageMenu : public QWidget {
    Q_OBJECT
public:
    ReaderPageMenu(DesktopDialog* dialog, PageImageLoader selectedPageLoader, PageImageLoader currentPageLoader,
                   PageCoverSetter coverSetter);

    // Opens the menu over `context`'s window; completes when it closes.
    static QCoro::Task<> show(QWidget* context, PageImageLoader currentPageLoader, PageCoverSetter coverSetter,
                              PageImageLoader selectedPageLoader);

    QPushButton* saveSelectedRow() const { return saveSelected_; }
    QPushButton* saveCurrentRow() const { return saveCurrent_; } // nullptr without a current-page loader
    QPushButton* coverRow() const { return cover_; }
    QLabel* errorLine() const { return error_; }
    bool isBusy() const { return busy_; }

    QCoro::Task<> setCover();

private:
    void setBusy(bool busy);
    void saveWith(PageImageLoader loader);

    QPointer<DesktopDialog> dialog_;
    PageImageLoader selected_;
    PageImageLoader current_;
    PageCoverSetter coverSetter_;
    QPushButton* saveSelected_ = nullptr;
    QPushButton* saveCurrent_ = nullptr;
    QPushButton* cover_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* error_ = nullptr;
    bool busy_ = false;
};
