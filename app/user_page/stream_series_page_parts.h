#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QListWidget;
class QToolButton;
class QWidget;

// What the two stream series pages (a book server's and a flat library's) draw alike.
namespace StreamSeriesPageParts {

constexpr int tileWidth = 120;
constexpr int tileHeight = 200;

// The cover (a plain card without one) with the reading progress along its bottom edge.
QIcon tileIcon(const std::optional<QString>& coverPath, qint64 readPercent, bool read);
// The covers' grid: tiles at most 120 wide, 12 apart, no selection of its own.
QListWidget* grid(const QString& objectName);
// The grid inside 12 pixels left and right, 10 at the top and 20 at the bottom.
QWidget* padded(QListWidget* grid);
QToolButton* toolButton(const QString& name, const QString& text, const QString& tip);
// The page as a sheet 0.9 of the window high; `closeRequested` of the page closes it.
QCoro::Task<> openSheet(QPointer<QWidget> context, std::function<QWidget*()> makePage);

} // namespace StreamSeriesPageParts
