#pragma once

#include "app/model/native_reader_padding.h"
#include "app/model/reader_info_bar_data.h"
#include "app/model/reader_info_bar_item.h"
#include "app/user_widget/read_widget/reader_info_bar.h"

#include <QColor>
#include <QMarginsF>
#include <QWidget>

#include <array>

// The text reader's header or footer: its band of the page as the paddings give it, the
// bar of up to three items inside it and the optional divider line. It never takes the
// pointer; taps fall through to the page.
class NativeReaderInfoBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 20;

    struct Params {
        NativeReaderPadding padding;
        QMarginsF safeInsets;
        QSizeF pageSize;
        bool bottom = false;
        std::array<ReaderInfoBarItem, 3> items{};
        ReaderInfoBarData data;
        QColor color;
        QColor lowColor;

        bool operator==(const Params&) const = default;
    };

    explicit NativeReaderInfoBar(bool bottom, QWidget* parent);

    void setParams(Params params);
    const Params& params() const { return params_; }
    // The three slot texts (empty for a free slot; the battery as its percentage).
    std::array<QString, 3> texts() const;
    // The header or footer band on the page; the widget covers it.
    static QRectF areaFor(const Params& params);
    // The bar inside the band, in page coordinates.
    static QRectF barFor(const Params& params);
    ReaderInfoBar::Config barConfig() const;
    bool hasDivider() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Params params_;
};
