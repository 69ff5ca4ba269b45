#pragma once

#include "app/model/import_error_log.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

// "Error Log": the import log's entries, newest first, with export and clear. The page
// takes its own copy when it opens. The CSV goes where the user chooses to save it.
class ImportLogPage : public QWidget {
    Q_OBJECT
public:
    explicit ImportLogPage(QWidget* parent = nullptr);

    // Where the export is written; none when the user cancels. By default a save dialog.
    using SaveTarget = std::function<std::optional<QString>(const QString& suggestedName)>;
    void setSaveTarget(SaveTarget target) { saveTarget_ = std::move(target); }

    const QList<ImportErrorLog>& entries() const { return entries_; }
    bool isLoaded() const { return loaded_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* clearButton() const { return clear_; }
    QListWidget* list() const { return list_; }

    static QCoro::Task<> load(QPointer<ImportLogPage> self);
    static QCoro::Task<> clearConfirmed(QPointer<ImportLogPage> self);
    static QCoro::Task<> exportLogs(QPointer<ImportLogPage> self);

private:
    void rebuild();

    QList<ImportErrorLog> entries_;
    bool loaded_ = false;
    QLabel* count_;
    QLabel* empty_;
    QListWidget* list_;
    QPushButton* export_;
    QPushButton* clear_;
    SaveTarget saveTarget_;
};
