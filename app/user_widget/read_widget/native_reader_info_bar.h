#pragma once

#include "app/model/native_reader_padding.h"
#include "app/model/reader_info_bar_data.h"
#include "app/model/reader_info_bar_item.h"

#include <QColor>
#include <QMarginsF>
#include <QWidget>

#include <array>

// The text reader's header or footer line: up to three short texts (left, centre,
// right) in the band the paddings keep above or below the body. It never takes the
// pointer; taps fall through to the page.
class NativeReaderInfoBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 20;
    // The bar's sides stand this share of the page width in from the safe area.
    static constexpr double sideShare = 0.035;

    struct Params {
        NativeReaderPadding padding;
        QMarginsF safeInsets;
        QSizeF pageSize;
        bool bottom = false;
        std::array<ReaderInfoBarItem, 3> items{};
        ReaderInfoBarData data;
        QColor color;

        bool operator==(const Params&) const = default;
    };

    explicit NativeReaderInfoBar(bool bottom, QWidget* parent);

    void setParams(Params params);
    const Params& params() const { return params_; }
    // The three slot texts as drawn (empty for a free slot).
    std::array<QString, 3> texts() const;
    // Where the bar stands on the page.
    static QRect placeFor(const Params& params);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Params params_;
};
