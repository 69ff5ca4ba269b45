/*
 * Shows the stored passwords as rows built from entries_, while revealed_ holds the ids whose text
 * is shown unmasked. Adding and deleting run in static coroutines that take a QPointer to the
 * page, because the page can be destroyed while they wait. After a change they call reload, which
 * reads the table again and redraws through rebuild. The scan switch is separate from the list and
 * is saved as a preference through MainController.
 */
#include "app/user_page/setting_pages/password_library_settings.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// The switch is stored under this key as the text "true" or "false". Anything other than "true"
// reads as off.
const QString kScanKey = QStringLiteral("usePasswordLibraryForScan");

} // namespace

PasswordLibrarySettings::PasswordLibrarySettings(QWidget* parent)
    : QWidget(parent), scan_(new QCheckBox(S::texts().usePasswordLibraryForScan(), this)),
      empty_(new QLabel(S::texts().passwordLibraryEmpty(), this)), rows_(new QWidget(this)),
      rowsLayout_(new QVBoxLayout(rows_))
{
    const S& texts = S::texts();
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* title = new QLabel(texts.passwordLibrary(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bar->addWidget(title);
    bar->addStretch(1);
    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addPassword"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(texts.addPassword());
    bar->addWidget(add);
    layout->addLayout(bar);
    layout->addWidget(scan_);
    layout->addWidget(new QLabel(texts.passwordLibrary(), this));
    layout->addWidget(empty_);
    layout->addWidget(rows_);
    layout->addStretch(1);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);

    if (MainController::hasCachedPrefs()) {
        // Set before the toggled handler is connected below, so that opening the page does not
        // write the preference back.
        scan_->setChecked(MainController::cachedPrefs().getString(kScanKey) == QLatin1String("true"));
    }
    connect(scan_, &QCheckBox::toggled, this, [](bool on) {
        if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
            launchDetached(main->putData(kScanKey, on ? QStringLiteral("true") : QStringLiteral("false")),
                           QStringLiteral("password library scan switch"));
        }
    });
    // The default way to ask for a password. setAskPassword can put another one in its place,
    // since addPassword only looks at the answer.
    ask_ = [](QPointer<QWidget> context) { return showAddPasswordDialog(context); };
    connect(add, &QToolButton::clicked, this, [this]() {
        launchDetached(addPassword(QPointer<PasswordLibrarySettings>(this)), QStringLiteral("add password"));
    });
    // Draws the page with no entries at once; the rows follow when the detached reload has read
    // the database.
    rebuild();
    launchDetached(reload(QPointer<PasswordLibrarySettings>(this)), QStringLiteral("password library page"));
}

QStringList PasswordLibrarySettings::shownPasswords() const
{
    QStringList shown;
    for (const PasswordLibraryEntry& entry : entries_) {
        // With ids 1 and 2 in entries_ and only 2 in revealed_, the result is the masked form of
        // the first and the plain text of the second.
        shown.append(revealed_.contains(entry.passwordId) ? entry.password : entry.masked());
    }
    return shown;
}

void PasswordLibrarySettings::reveal(qint64 passwordId, bool shown)
{
    if (shown) {
        revealed_.insert(passwordId);
    } else {
        revealed_.remove(passwordId);
    }
    rebuild();
}

void PasswordLibrarySettings::rebuild()
{
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    empty_->setVisible(entries_.isEmpty());
    const QStringList shown = shownPasswords();
    // shown was made from entries_ in the same order, so index i gives the text and the id of the
    // same password.
    for (int i = 0; i < entries_.size(); ++i) {
        const qint64 id = entries_[i].passwordId;
        auto* row = new QWidget(rows_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(QStringLiteral("🔒"), row));
        auto* text = new QLabel(shown[i], row);
        text->setTextInteractionFlags(Qt::NoTextInteraction);
        line->addWidget(text, 1);
        // Shown only while asked: the list is masked by default.
        auto* eye = new QToolButton(row);
        eye->setCheckable(true);
        // Must come before the toggled connection below. Connected first, a revealed row would
        // call reveal from inside this loop and start another rebuild.
        eye->setChecked(revealed_.contains(id));
        eye->setText(QStringLiteral("👁"));
        line->addWidget(eye);
        auto* remove = new QToolButton(row);
        remove->setText(QStringLiteral("✕"));
        remove->setToolTip(S::texts().delete_());
        line->addWidget(remove);
        connect(eye, &QToolButton::toggled, this, [this, id](bool on) { reveal(id, on); });
        connect(remove, &QToolButton::clicked, this, [this, id]() {
            launchDetached(deletePassword(QPointer<PasswordLibrarySettings>(this), id), QStringLiteral("delete password"));
        });
        rowsLayout_->addWidget(row);
    }
}

// Replaces the whole list with what the table holds. The page is looked at only after the query,
// so if it has closed meanwhile the result is dropped.
QCoro::Task<> PasswordLibrarySettings::reload(QPointer<PasswordLibrarySettings> self)
{
    const SqlRows rows = co_await Ops::queryAllPasswordLibrary();
    QList<PasswordLibraryEntry> entries;
    for (const QVariantMap& row : rows) {
        // The try is inside the loop, so a row that fromMap refuses costs only itself and the
        // others still show.
        try {
            entries.append(PasswordLibraryEntry::fromMap(row));
        } catch (const TarvoError&) {
            debugLog(QStringLiteral("Skipping a malformed password library row"));
        }
    }
    if (!self) {
        co_return;
    }
    self->entries_ = entries;
    self->rebuild();
}

// The toast and the reload follow only when the deletion did not throw. The deletion itself goes
// ahead even if the page closes; only the redraw needs it.
QCoro::Task<> PasswordLibrarySettings::deletePassword(QPointer<PasswordLibrarySettings> self, qint64 passwordId)
{
    co_await Ops::deletePasswordLibraryItem(passwordId);
    showDefaultToast(S::texts().passwordDeleted());
    if (self) {
        // Keeps revealed_ from holding the id of a password that is gone.
        self->revealed_.remove(passwordId);
        co_await reload(self);
    }
}

QCoro::Task<> PasswordLibrarySettings::addPassword(QPointer<PasswordLibrarySettings> self)
{
    if (!self) {
        co_return;
    }
    const std::optional<QString> typed = co_await self->ask_(QPointer<QWidget>(self.data()));
    // The page can close while the dialog is open, so self is tested again before entries_ is
    // read. An empty optional means the user cancelled.
    if (!self || !typed) {
        co_return;
    }
    // This check uses the list in memory and spares a write for a known duplicate. That list can
    // be older than the table, so the result of the insert is checked as well.
    for (const PasswordLibraryEntry& entry : self->entries_) {
        if (entry.password == *typed) {
            showDefaultToast(S::texts().passwordAlreadyExists());
            co_return;
        }
    }
    const bool added = co_await Ops::insertPasswordLibraryItem(*typed);
    if (!added) {
        showDefaultToast(S::texts().passwordAlreadyExists());
        co_return;
    }
    showDefaultToast(S::texts().passwordAdded());
    if (self) {
        co_await reload(self);
    }
}

// Waits for the dialog's result and turns it into an optional: closing with a text gives that
// text, closing without a value gives an invalid QVariant and so nullopt.
QCoro::Task<std::optional<QString>> PasswordLibrarySettings::showAddPasswordDialog(QPointer<QWidget> context)
{
    if (!context) {
        co_return std::nullopt;
    }
    const S& texts = DesktopDialog::textsAt(context);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(texts.enterPassword());
    auto* dialog = new DesktopDialog(context, texts.addPassword(), field);
    QPointer<QLineEdit> guard(field);
    const auto submit = [dialog, guard]() {
        // If the field is already destroyed, the text counts as empty and is refused like an empty
        // entry.
        const QString text = guard ? guard->text() : QString();
        if (text.isEmpty()) {
            showDefaultToast(S::texts().emptyIsNotAllowed());
            return;
        }
        dialog->close(text); // exactly as typed, blanks included
    };
    dialog->addAction(texts.cancel(), [dialog]() { dialog->close(); });
    dialog->addAction(texts.sure(), submit);
    // Enter takes the same path as the confirm button, so the empty check holds for both.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    field->setFocus();
    const QVariant answer = co_await dialog->result();
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}
