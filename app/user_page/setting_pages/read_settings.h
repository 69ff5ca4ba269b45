#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class SettingsPageController;

namespace detail {
class TapZoneSettingsGroup;
}

// "Read": the reader options that are not part of a reading style, in thirteen groups,
// the last being the tap-zone editor. Holds nothing; its groups rebuild whenever the
// settings controller notifies, while the tap-zone group lives on so a drag survives.
class ReadSettings : public QWidget {
    Q_OBJECT
public:
    explicit ReadSettings(QWidget* parent = nullptr);

    detail::TapZoneSettingsGroup* tapZoneGroup() const { return tapZones_; }

    // "Title: min~max", the toast of a number item at its bound.
    static void showRangeLimitToast(const QString& title, int minimum, int maximum);

private:
    void rebuild();

    QPointer<SettingsPageController> settings_;
    QVBoxLayout* groups_;
    detail::TapZoneSettingsGroup* tapZones_ = nullptr;
};
