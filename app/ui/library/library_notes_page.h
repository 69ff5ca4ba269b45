#pragma once

#include "app/ui/library/book_lines_view.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The books of the library that have notes or highlights, with how many each has; a
// click opens the book. Private books show only in privacy mode, and only they.
class LibraryNotesPage : public BookLinesView {
    Q_OBJECT
public:
    LibraryNotesPage(QString documentsPath, std::optional<qint64> mountId, bool privacyMode, QWidget* parent = nullptr);

    QCoro::Task<> load();

signals:
    void loaded();

private:
    std::optional<qint64> mountId_;
    bool privacyMode_;
};
