/*
 * Decides whether a book needs the comic hint, shows it and stores the wish not to see it again.
 * checkStreamNovelComic is the guarded entry: it filters, asks the preflight and turns errors into
 * a toast. showStreamNovelComicHint opens the dialog, waits for it to close and then acts on the
 * box. openStreamNovelComicHint only builds and opens the dialog, so it stores nothing by itself.
 */
#include "app/user_widget/stream_novel_comic_hint.h"

#include "app/generated/l10n.h"
#include "app/service/stream_novel_comic_preflight.h"
#include "app/service/main_controller.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/tarvo_error.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

DesktopDialog* openStreamNovelComicHint(QWidget* context)
{
    const S& s = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, s.hint());
    dialog->setObjectName(QStringLiteral("streamNovelComicHint"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* text = dialog->createContentText(s.streamNovelComicHint());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(text);
    auto* dontShow = new QCheckBox(s.streamNovelComicDontShowAgain(), content);
    dontShow->setObjectName(QStringLiteral("streamNovelComicDontShowAgain"));
    dontShow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dontShow);
    dialog->setContent(content);
    // The action tests this pointer first and reads the box only while the dialog still exists.
    QPointer<DesktopDialog> self(dialog);
    QPushButton* close = dialog->addAction(s.close(), [self, dontShow]() {
        if (self) {
            self->close(dontShow->isChecked());
        }
    });
    close->setObjectName(QStringLiteral("streamNovelComicHintClose"));
    dialog->open();
    return dialog;
}

// The preflight is taken by reference and used after the dialog has closed, so the caller must
// keep it alive until this task ends.
QCoro::Task<> showStreamNovelComicHint(QPointer<QWidget> context, StreamNovelComicPreflight& preflight)
{
    if (!context) {
        co_return;
    }
    DesktopDialog* dialog = openStreamNovelComicHint(context);
    // Found by the object name set in openStreamNovelComicHint; the two strings must stay the
    // same.
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("streamNovelComicDontShowAgain"));
    // However the dialog closes (its action, Escape, the barrier), the box decides.
    auto ticked = std::make_shared<bool>(false);
    QObject::connect(box, &QCheckBox::toggled, box, [ticked](bool checked) { *ticked = checked; });
    // Held here as a copy, so that the wait does not depend on the dialog object.
    const SharedFuture<QVariant> closed = dialog->result();
    co_await closed;
    if (*ticked) {
        co_await preflight.disable();
    }
}

QCoro::Task<> checkStreamNovelComic(QPointer<QWidget> page, bool isStreamBook, const ReaderPublication& publication,
                                    const ReaderDocument* document)
{
    // The preferences must be cached already, as the preflight is built on them. While the
    // application is suspended or hidden nobody would see the hint, so none is opened.
    if (!page || !isStreamBook || !MainController::hasCachedPrefs() ||
        QGuiApplication::applicationState() == Qt::ApplicationSuspended ||
        QGuiApplication::applicationState() == Qt::ApplicationHidden) {
        co_return;
    }
    // Lives in the coroutine's frame, and so lasts through the wait for the dialog below.
    StreamNovelComicPreflight preflight(MainController::cachedPrefs());
    try {
        // Read now: the document is the session's and may go while the hint is open.
        if (!preflight.shouldWarn(isStreamBook, StreamNovelComicPreflight::probeOf(publication), document)) {
            co_return;
        }
        co_await showStreamNovelComicHint(page, preflight);
    } catch (const std::exception& error) {
        // A page closed meanwhile gets no toast. A TarvoError shows its own message, another
        // exception the general failure text.
        if (page) {
            const auto* known = dynamic_cast<const TarvoError*>(&error);
            showDefaultToast(known ? known->message() : DesktopDialog::textsAt(page).failure());
        }
    }
}
