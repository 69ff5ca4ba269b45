/*
 * Offers the textures as one settings row and hands a pick to the owner. Inside the row the choice
 * travels as text: the constructor turns the enum into its name, and choose() turns the picked
 * text back into the enum before calling the callback.
 */
#include "app/user_widget/read_widget/reader_page_texture_settings.h"

#include "app/generated/l10n.h"
#include "app/user_widget/settings/settings_items.h"

#include <QVBoxLayout>

ReaderPageTextureSettings::ReaderPageTextureSettings(ReaderPageTexture texture, OnChanged onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("readerPageTextureSettings"));
    const S& texts = S::texts();
    QList<SelectMenuItem<QString>> items;
    // The second text of each pair is what choose() receives, so it has to be spelled as
    // readerPageTextureFromValue() reads it and as enumName() writes the current choice.
    const std::pair<QString, QString> options[] = {{texts.pageTextureNone(), QStringLiteral("none")},
                                                   {texts.pageTexturePaper(), QStringLiteral("paper")},
                                                   {texts.pageTextureParchment(), QStringLiteral("parchment")},
                                                   {texts.pageTextureLinen(), QStringLiteral("linen")}};
    for (const auto& [title, value] : options) {
        SelectMenuItem<QString> item;
        item.title = title;
        item.value = value;
        items.append(item);
    }
    const QString current = enumName(readerPageTextureNames, texture);
    item_ = new SelectionSettingsItem(QIcon(), texts.pageTexture(), current, items,
                                      [this](const QString& value) { choose(value); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(item_);
}

void ReaderPageTextureSettings::choose(const QString& value)
{
    // A control built without a callback ignores picks.
    if (value.isEmpty() || !onChanged_) {
        return;
    }
    onChanged_(readerPageTextureFromValue(value));
}
