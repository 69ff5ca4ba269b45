#pragma once

#include <QList>
#include <QWidget>

#include <functional>

template <typename T>
class SelectMenu;

// The stream cache size of a mount: one of five sizes in MB. A stored size that is not
// one of them still shows until another is picked.
class CacheSizeItem : public QWidget {
    Q_OBJECT
public:
    static const QList<int>& choices(); // 128, 256, 512, 1024, 2048
    static constexpr int defaultSize = 512;

    CacheSizeItem(int sizeMb, std::function<void(int)> onChanged, QWidget* parent = nullptr);
    SelectMenu<int>* menu() const { return menu_; }
    // The closed menu's text, "512 MB".
    QString shownText() const;

private:
    SelectMenu<int>* menu_ = nullptr;
};
