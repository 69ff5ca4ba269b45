#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class NumberSettingsItem;
class SwitchSettingsItem;

// How the chapter headings a TXT book's reader finds are drawn: size, centring, weight.
// Shown anew whenever the settings change.
class NativeTxtStyleSheet : public QWidget {
    Q_OBJECT
public:
    explicit NativeTxtStyleSheet(std::function<QCoro::Task<>()> onRefreshStyle, QWidget* parent = nullptr);

    // Stores, reloads the settings, lays the book out again.
    QCoro::Task<> save(QString key, QString value);
    // The heading size shown plus `delta`, held to 50..300.
    QCoro::Task<> stepSize(int delta);

    NumberSettingsItem* sizeRow() const { return size_; }
    SwitchSettingsItem* centredRow() const { return centred_; }
    SwitchSettingsItem* boldRow() const { return bold_; }

private:
    void rebuild();

    std::function<QCoro::Task<>()> onRefreshStyle_;
    QWidget* content_ = nullptr;
    NumberSettingsItem* size_ = nullptr;
    SwitchSettingsItem* centred_ = nullptr;
    SwitchSettingsItem* bold_ = nullptr;
};
