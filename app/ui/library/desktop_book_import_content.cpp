#include "app/ui/library/desktop_book_import_content.h"

#include "app/generated/l10n.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DesktopBookImportContent::DesktopBookImportContent(const QString& sourceTitle, const QString& sourceDescription,
                                                   std::function<void()> onNovel, std::function<void()> onComic,
                                                   QWidget* parent)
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
    const auto addMode = [this, layout](const QString& key, const QString& title, const QString& formats,
                                        std::function<void()> action) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(key);
        button->setToolTip(formats);
        connect(button, &QPushButton::clicked, this, [action]() { action(); });
        layout->addWidget(button);
        auto* label = new QLabel(formats, this);
        label->setWordWrap(true);
        layout->addWidget(label);
    };
    addMode(QStringLiteral("importNovelBook"), texts.importNovelBook(), texts.supportedFormatsNovel(), onNovel);
    addMode(QStringLiteral("importComicBook"), texts.importComicBook(), texts.supportedFormatsComic(), onComic);
    layout->addStretch(1);
}
