#include "app/ui/library/desktop_book_import_content.h"

#include "app/generated/l10n.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DesktopBookImportContent::DesktopBookImportContent(const QString& sourceTitle, const QString& sourceDescription,
                                                   std::function<void()> onNovel, QWidget* parent)
    : QWidget(parent)
{
    const S& texts = S::texts();
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(sourceTitle, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (!sourceDescription.isEmpty()) {
        layout->addWidget(new QLabel(sourceDescription, this));
    }
    layout->addWidget(new QLabel(texts.selectImportMode(), this));
    auto* novel = new QPushButton(texts.importNovelBook(), this);
    novel->setObjectName(QStringLiteral("importNovelBook"));
    novel->setToolTip(texts.supportedFormatsNovel());
    connect(novel, &QPushButton::clicked, this, [onNovel]() { onNovel(); });
    layout->addWidget(novel);
    auto* formats = new QLabel(texts.supportedFormatsNovel(), this);
    formats->setWordWrap(true);
    layout->addWidget(formats);
    layout->addStretch(1);
}
