#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

// Prepares the main window for its first frame: title, minimum size, shown and focused.
QCoro::Task<> initializeDesktopWindow(QWidget* window);
