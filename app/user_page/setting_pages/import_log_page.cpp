/*
 * Shows the import error log in a widget that builds its controls once and refills them through
 * rebuild(). The constructor draws the page without entries and starts load(), a detached
 * coroutine that copies the service's entries into the page; export and clear run as detached
 * coroutines from their buttons. These coroutines are static and take a QPointer, because the page
 * can be deleted while they wait, and they test it before touching the page again. entries_ and
 * loaded_ together decide what is visible.
 */
#include "app/user_page/setting_pages/import_log_page.h"

#include "app/generated/l10n.h"
#include "app/service/import_log_service.h"
#include "app/service/reader_book_route.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "platform/background_task.h"
#include "platform/page_navigator.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

ImportLogPage::ImportLogPage(QWidget* parent)
    : QWidget(parent), count_(new QLabel(this)), empty_(new QLabel(S::texts().noLog(), this)), list_(new QListWidget(this)),
      export_(new QPushButton(S::texts().exportLog(), this)), clear_(new QPushButton(S::texts().clearLog(), this))
{
    const S& texts = S::texts();
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    // Pushed as a page of its own (from the import result, say): the back button closes it.
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("importLogBack"));
    back->setText(QStringLiteral("←"));
    back->setToolTip(texts.goBack());
    back->setShortcut(QKeySequence(Qt::Key_Escape));
    // Pops only when this page is the navigator's top one. Shown in any other way, or with another
    // page above it, the click does nothing, so it can't close somebody else's page.
    connect(back, &QToolButton::clicked, this, [this]() {
        PageNavigator* navigator = ReaderBookRoute::navigator();
        if (navigator && navigator->topPage() == this) {
            navigator->pop();
        }
    });
    bar->addWidget(back);
    auto* title = new QLabel(texts.importLog(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bar->addWidget(title);
    bar->addStretch(1);
    export_->setToolTip(texts.exportLog());
    clear_->setToolTip(texts.clearLog());
    bar->addWidget(export_);
    bar->addWidget(clear_);
    layout->addLayout(bar);
    layout->addWidget(count_);
    layout->addWidget(empty_, 1, Qt::AlignCenter);
    layout->addWidget(list_, 1);
    list_->setWordWrap(true);
    // The default target, which setSaveTarget() can replace. The dialog returns an empty string on
    // cancel; that becomes nullopt, so exportLogs() ends without a message.
    saveTarget_ = [this](const QString& suggested) -> std::optional<QString> {
        const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(suggested);
        const QString chosen = QFileDialog::getSaveFileName(this, S::texts().exportLog(), start, QStringLiteral("CSV (*.csv)"));
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        return chosen;
    };
    connect(export_, &QPushButton::clicked, this,
            [this]() { launchDetached(exportLogs(QPointer<ImportLogPage>(this)), QStringLiteral("log export")); });
    connect(clear_, &QPushButton::clicked, this, [this]() {
        // The confirmation may come after the page is gone, so the callback holds a guarded
        // pointer instead of this.
        QPointer<ImportLogPage> self(this);
        launchDetached(showTarvoDefaultDialog(this, S::texts().clearLog(), S::texts().clearLogHint(),
                                              [self]() {
                                                  launchDetached(clearConfirmed(self), QStringLiteral("log clear"));
                                              }),
                       QStringLiteral("log clear dialog"));
    });
    // Runs before any entries arrive: loaded_ is false and entries_ is empty, so list, count, both
    // buttons and the "no log" text all stay hidden until load() finishes.
    rebuild();
    launchDetached(load(QPointer<ImportLogPage>(this)), QStringLiteral("error log page"));
}

// Derives the whole view from entries_ and loaded_. Loaded with 0 entries, only empty_ shows; with
// 3, the count, the list and both buttons show. The list is emptied first, so repeated calls don't
// duplicate rows.
void ImportLogPage::rebuild()
{
    const bool any = !entries_.isEmpty();
    export_->setVisible(loaded_ && any);
    clear_->setVisible(loaded_ && any);
    empty_->setVisible(loaded_ && !any);
    count_->setVisible(any);
    list_->setVisible(any);
    count_->setText(S::texts().logCount(QString::number(entries_.size())));
    list_->clear();
    for (const ImportErrorLog& entry : entries_) {
        // One arg() call fills all three places at once, so a "%2" inside a file name stays as
        // text; chained calls would replace it. Passing list_ as parent inserts the item and gives
        // the list ownership.
        auto* item = new QListWidgetItem(QStringLiteral("⚠ %1\n%2\n%3").arg(entry.fileName, entry.reason, entry.time), list_);
        item->setToolTip(entry.reason);
    }
}

QCoro::Task<> ImportLogPage::load(QPointer<ImportLogPage> self)
{
    const QList<ImportErrorLog> logs = co_await ImportLogService::instance().getLogs();
    if (!self) {
        co_return;
    }
    self->entries_ = logs;
    self->loaded_ = true;
    self->rebuild();
}

QCoro::Task<> ImportLogPage::clearConfirmed(QPointer<ImportLogPage> self)
{
    // The service is cleared before the page is checked, so closing the page meanwhile skips only
    // the redraw and the toast, not the clearing.
    co_await ImportLogService::instance().clearLogs();
    if (!self) {
        co_return;
    }
    self->entries_.clear();
    self->rebuild();
    showDefaultToast(S::texts().logCleared());
}

QCoro::Task<> ImportLogPage::exportLogs(QPointer<ImportLogPage> self)
{
    try {
        const QString csv = co_await ImportLogService::instance().exportLogsCsv();
        if (!self) {
            co_return;
        }
        const std::optional<QString> target = self->saveTarget_(QStringLiteral("import_error_logs.csv"));
        if (!target) {
            co_return;
        }
        // QSaveFile replaces the target only in commit(). If opening, writing all bytes or
        // committing fails, a file already there keeps its old content.
        QSaveFile file(*target);
        const QByteArray bytes = csv.toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            showDefaultToast(S::texts().logExportFailed());
        }
    } catch (const std::exception&) {
        showDefaultToast(S::texts().logExportFailed());
    }
}
