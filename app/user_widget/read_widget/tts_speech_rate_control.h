#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;

// The speech rate row: an icon, the label "Speed" and a menu of the rates 0.1x to 3.0x.
class TtsSpeechRateControl : public QWidget {
    Q_OBJECT
public:
    explicit TtsSpeechRateControl(std::function<void(double)> onChosen, QWidget* parent = nullptr);

    // 0.1, 0.2, ..., 3.0.
    static const std::vector<double>& rates();
    // The first listed rate within 0.001 of the rate, else 0.5.
    static double selectedRate(double rate);
    // One decimal and "x".
    static QString label(double rate);

    void setRate(double rate);
    QComboBox* menu() const { return menu_; }

private:
    QComboBox* menu_;
    std::function<void(double)> onChosen_;
};
