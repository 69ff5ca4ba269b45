#pragma once

#include <QString>

// Orders two stored location texts of one format (both CFIs or both TXT locations).
int compareReaderLocations(const QString& a, const QString& b);
