#pragma once

#include "app/ui/library/library_page_sheets.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

class NewNameRow;
class QLabel;
class QLineEdit;
class QListWidget;

// The content of the "Add to Series" sheet: the series to pick from (narrowed by the
// search field) and a name field to create a new one.
class JoinSeriesSheet : public QWidget {
    Q_OBJECT
public:
    // `series`: rows with "series_id", "series_name" and "book_count". `canCreate`: there
    // are books to put in a new series.
    JoinSeriesSheet(QList<QVariantMap> series, bool canCreate, QWidget* parent = nullptr);

    // Picks the series in the list's row `row`.
    void choose(int row);
    // Asks for a new series of the typed name.
    void create();

signals:
    void answered(SelectedSeriesResult result);

private:
    void applySearch(const QString& text);

    QList<QVariantMap> series_;
    bool canCreate_;
    QLineEdit* search_;
    QListWidget* list_;
    QLabel* empty_ = nullptr;
    NewNameRow* newName_;
};
