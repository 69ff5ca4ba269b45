#pragma once

#include "app/model/home_library_section.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class ColorScheme;
class StreamBookController;
struct CoverCellSettings;

// The covers of one home section of a flat library: books (the random recommendations,
// the recently added) or series tiles, laid out as one sideways row or as a grid of the
// page's width. Cells are painted from the controller's rows at every paint, so a cover
// or a title that arrives only repaints; a new list or width lays the widget out again.
class StreamHomeCovers : public QWidget {
    Q_OBJECT
public:
    StreamHomeCovers(StreamBookController& stream, HomeLibrarySection section, QWidget* parent = nullptr);

    HomeLibrarySection section() const { return section_; }
    // Books of the section, or the series rows ("series_id", "series_name", "cover_id",
    // "book_count") of the series section.
    void setEntries(QList<CloudFileInfo> entries);
    void setSeries(QList<QVariantMap> series);
    const QList<CloudFileInfo>& entries() const { return entries_; }
    const QList<QVariantMap>& series() const { return series_; }
    int count() const { return int(isSeries() ? series_.size() : entries_.size()); }
    bool isSeries() const { return section_ == HomeLibrarySection::series; }
    // One row of covers `coverWidth` wide, or a grid over `width`; the widget takes the
    // size it needs.
    void layOut(bool oneRow, double width, double coverWidth);
    bool isOneRow() const { return oneRow_; }
    QRectF cellRect(int index) const;
    int indexAt(QPointF point) const;
    // What the layout was made for: the same list at the same size needs none again.
    QString layoutSignature() const { return signature_; }

    void setActivate(std::function<void(int index)> activate) { activate_ = std::move(activate); }
    void activate(int index);
    // The cells whose rectangles meet the visible part of the widget, as load requests.
    QList<StreamLoadScope::Item> visibleLoadItems() const;
    // The cover painted for a book of the section, none while it has none.
    std::optional<QString> coverPathAt(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paintBook(QPainter& painter, const QRectF& rect, const CloudFileInfo& entry, const CoverCellSettings& settings,
                   const ColorScheme& scheme) const;
    void paintSeries(QPainter& painter, const QRectF& rect, int index, const CoverCellSettings& settings,
                     const ColorScheme& scheme) const;

    StreamBookController& stream_;
    HomeLibrarySection section_;
    QList<CloudFileInfo> entries_;
    QList<QVariantMap> series_;
    bool oneRow_ = true;
    int columns_ = 1;
    double itemWidth_ = 130;
    double itemHeight_ = 182;
    QString signature_;
    int hovered_ = -1;
    std::function<void(int)> activate_;
};
