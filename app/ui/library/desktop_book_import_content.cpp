/*
 * Builds a column with the source, the prompt and a button with its formats for each import kind,
 * then takes optional choice rows below them. The constructor must leave a stretch as the last
 * item, because `addChoice` inserts just before it. Widgets are found again by object name:
 * `setChoiceValue` reaches a row's label through the key given to `addChoice`.
 */
#include "app/ui/library/desktop_book_import_content.h"

#include "app/generated/l10n.h"

#include <QHBoxLayout>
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
    // The button keeps its own copy of `action`, which must hold a callable, since calling an
    // empty std::function throws.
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

// Successive calls keep their order: with 8 items the row goes in at index 7 and the stretch moves
// to 8, so the next row lands at 8. Keys must be unique within this widget, or `setChoiceValue`
// may find another row's label.
void DesktopBookImportContent::addChoice(const QString& key, const QString& title, std::function<void()> choose)
{
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(title, row);
    button->setObjectName(key);
    connect(button, &QPushButton::clicked, this, [choose]() { choose(); });
    auto* value = new QLabel(S::texts().ttsVoiceNotSelected(), row);
    value->setObjectName(key + QStringLiteral("Value"));
    rowLayout->addWidget(button);
    rowLayout->addWidget(value, 1);
    auto* box = static_cast<QVBoxLayout*>(layout());
    // Above the closing stretch.
    box->insertWidget(box->count() - 1, row);
}

// An empty value brings back the "not selected" text; an unknown key changes nothing.
void DesktopBookImportContent::setChoiceValue(const QString& key, const QString& value)
{
    if (auto* label = findChild<QLabel*>(key + QStringLiteral("Value"))) {
        label->setText(value.isEmpty() ? S::texts().ttsVoiceNotSelected() : value);
    }
}
