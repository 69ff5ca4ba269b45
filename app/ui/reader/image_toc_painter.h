#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

// Draws the lines of the image readers' thumbnail contents, so that the comic and PDF
// contents look alike: a folder or outline header with its chevron, and a thumbnail with
// its label under it.
class ImageTocPainter {
public:
    explicit ImageTocPainter(const QWidget* widget);

    static constexpr double headerHeight = 36;
    static constexpr double labelSpace = 20; // 4 above the label, 14 of text, 2 below
    static constexpr double rowPadding = 4;

    // `trailing` (a page number) sits at the right end of the line.
    void header(QPainter& painter, double y, double width, int depth, const QString& title, bool expanded, bool current,
                const QString& trailing = QString()) const;
    // The chevron's box of a header line at `depth`, in line coordinates.
    static QRectF chevronBox(int depth);
    // The picture covers `picture`, cut at the sides or at the top and bottom; a grey area
    // while there is none, with a broken mark when there will be none.
    void thumbnail(QPainter& painter, const QRectF& picture, const QImage& image, const QString& label, bool current,
                   bool broken = false) const;

private:
    QColor primary_;
    QColor text_;
    QColor secondary_;
    QFont labelFont_;
    QFont headerFont_;
};
