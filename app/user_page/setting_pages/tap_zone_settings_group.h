#pragma once

#include "app/model/reader_tap_zone_config.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;
class RangeSlider;
class SettingsPageController;

namespace detail {

// The last group of the reading settings: default or custom tap areas, the double-tap
// switch, and in custom mode the 3 x 3 grid of actions with the sliders of its rows and
// columns. Its only own state is the weights shown while a slider is dragged; it lives
// across the page's rebuilds so a drag survives them.
class TapZoneSettingsGroup : public QWidget {
    Q_OBJECT
public:
    explicit TapZoneSettingsGroup(SettingsPageController* settings, QWidget* parent = nullptr);

    // Redraws from the controller's values, keeping a preview under way.
    void refresh();

    // A slider change (s, e) over the weights last shown: each weight 45..210, sum 300.
    static ReaderTapZoneConfig::Weights ratioWeights(const ReaderTapZoneConfig::Weights& shown, double start,
                                                     double end);
    // A weight as a share of 300: "33.3%", "50%", "15%".
    static QString ratioPercent(double weight);
    // ArgumentError "Unsupported reader tap action: <name>" for none of the four.
    static QIcon tapActionIcon(const QString& action);

    // What the grid and the sliders show: the preview while one exists.
    ReaderTapZoneConfig::Weights shownWeights(bool rows) const;
    const std::optional<ReaderTapZoneConfig::Weights>& preview(bool rows) const
    {
        return rows ? rowPreview_ : columnPreview_;
    }
    RangeSlider* slider(bool rows) const { return rows ? rowSlider_ : columnSlider_; }
    QToolButton* resetButton() const { return reset_; }
    QWidget* grid() const { return grid_; }

    // The slider's three events, as a drag sends them.
    void beginDrag(bool rows);
    void changeHandles(bool rows, double start, double end);
    void endDrag(bool rows);

private:
    void setPreviewWeights(bool rows, std::optional<ReaderTapZoneConfig::Weights> weights);
    void rebuildHead();
    void rebuildGrid();
    void showSlider(bool rows);
    QWidget* ratioSlider(bool rows);
    QWidget* tapActionCell(int index);

    QPointer<SettingsPageController> settings_;
    QVBoxLayout* head_ = nullptr;
    QWidget* custom_ = nullptr;
    QWidget* grid_ = nullptr;
    QToolButton* reset_ = nullptr;
    RangeSlider* rowSlider_ = nullptr;
    RangeSlider* columnSlider_ = nullptr;
    QLabel* rowLine_ = nullptr;
    QLabel* columnLine_ = nullptr;
    std::optional<ReaderTapZoneConfig::Weights> rowPreview_;
    std::optional<ReaderTapZoneConfig::Weights> columnPreview_;
};

} // namespace detail
