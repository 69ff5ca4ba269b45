#pragma once

#include <QString>

class QLabel;
class QWidget;

// The image readers' page-number badge: white text on a dark rounded pill that lets
// pointer events through to the page beneath.
QLabel* makeReaderPageNumberBadge(QWidget* parent, const QString& objectName);
