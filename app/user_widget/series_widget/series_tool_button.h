#pragma once

#include <QString>

class QToolButton;

// A series page's 36 x 36 flat glyph button (close, cancel, select), named for tests and
// screen readers by its tip.
QToolButton* seriesToolButton(const QString& name, const QString& text, const QString& tip);
