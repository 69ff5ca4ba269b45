#pragma once

#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"

#include <QWidget>

#include <functional>

class SelectionSettingsItem;

// The page texture choice of the theme editors. It keeps no state of its own: the owner
// gets the chosen texture and builds the control again with it.
class ReaderPageTextureSettings : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(ReaderPageTexture)>;
    ReaderPageTextureSettings(ReaderPageTexture texture, OnChanged onChanged, QWidget* parent = nullptr);

    SelectionSettingsItem* item() const { return item_; }
    // Chooses the option with this value, as a pick in the menu does; empty picks nothing.
    void choose(const QString& value);

private:
    OnChanged onChanged_;
    SelectionSettingsItem* item_;
};
