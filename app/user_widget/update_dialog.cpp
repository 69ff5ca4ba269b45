/*
 * Builds the update dialog and a standalone notes view, both as scroll areas around a column of
 * labels. showUpdateDialog() lays out its content by whether the update is required, wires the
 * buttons, opens the dialog and suspends until it closes. The update button launches a separate
 * coroutine that opens the link and then closes an optional dialog; a required one stays open.
 */
#include "app/user_widget/update_dialog.h"

#include "app/generated/l10n.h"
#include "app/service/app_update_info.h"
#include "app/service/external_link_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/markdown_text.h"
#include "platform/background_task.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 520;

QLabel* titleText(const QString& text, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QWidget* dialogContent(const S& texts, const AppUpdateInfo& info, bool required)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, so wrapped labels break there instead of running past
    // the edge.
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(kContentWidth);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString version = texts.version() + QStringLiteral(": ") + info.latestVersion();
    if (required) {
        auto* hint = new QLabel(texts.appVersionTooLowHint(), body);
        hint->setWordWrap(true);
        column->addWidget(hint);
        column->addSpacing(16);
        column->addWidget(titleText(version, 18, body));
    } else {
        column->addWidget(titleText(version, 18, body));
        column->addSpacing(16);
        column->addWidget(titleText(texts.releaseNotes(), 15, body));
        column->addSpacing(8);
        column->addWidget(createMarkdownText(info.releaseNotes(), body));
    }
    // Takes up the spare height, so short content stays at the top.
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

// The address and the pointer are taken by value: they live in the coroutine's frame and outlast
// the click handler that passed them.
QCoro::Task<> openDownload(QString downloadUrl, QPointer<DesktopDialog> dialog, bool closeAfter)
{
    co_await ExternalLinkService::openExternalLink(downloadUrl);
    // The user may have cancelled while the link was opening, so the dialog may be gone or closed
    // by now.
    if (closeAfter && dialog && !dialog->isClosed()) {
        dialog->close();
    }
}

} // namespace

QCoro::Task<> showUpdateDialog(QWidget* context, AppUpdateInfo info, QString downloadUrl, bool required)
{
    const S& texts = DesktopDialog::textsAt(context);
    QPointer<DesktopDialog> dialog = new DesktopDialog(context, required ? texts.appVersionTooLow() : texts.newVersion(),
                                                       dialogContent(texts, info, required));
    // A required update offers neither a cancel button nor dismissal through the barrier.
    dialog->setBarrierDismissible(!required);
    if (!required) {
        dialog->addAction(texts.cancel(), [dialog]() {
            if (dialog) {
                dialog->close();
            }
        });
    }
    QPushButton* update = dialog->addAction(texts.update(), [dialog, downloadUrl, required]() {
        launchDetached(openDownload(downloadUrl, dialog, !required), QStringLiteral("open update download"));
    });
    update->setIcon(update->style()->standardIcon(QStyle::SP_ArrowDown));
    // Fetched before open() and kept as a local, so the wait does not go through the dialog, which
    // may be destroyed by then.
    const SharedFuture<QVariant> closed = dialog->result();
    dialog->open();
    co_await closed;
}

QWidget* createUpdateNotesView(const QString& markdown)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    // A desktop window has no system inset at its bottom edge.
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(createMarkdownText(markdown, body));
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}
