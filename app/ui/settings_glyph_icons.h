#pragma once

#include <QIcon>
#include <QString>

// A row icon drawn from one symbol of the interface font, in black for the rows to tint;
// for rows whose picture the settings icon set does not have.
QIcon settingsGlyphIcon(const QString& symbol, int size = 24);
