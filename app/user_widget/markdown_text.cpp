/*
 * Builds a wrapping Markdown label and turns off QLabel's own link opening, so that an activated
 * link arrives as a signal and is handed to ExternalLinkService as a detached task.
 */
#include "app/user_widget/markdown_text.h"

#include "app/service/external_link_service.h"
#include "platform/background_task.h"

#include <QLabel>

QLabel* createMarkdownText(const QString& markdown, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::MarkdownText);
    label->setText(markdown);
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) {
        launchDetached(ExternalLinkService::openExternalLink(link), QStringLiteral("open a link in Markdown text"));
    });
    return label;
}
