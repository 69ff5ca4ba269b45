#pragma once

#include <QHash>
#include <QString>

// The HTML5 named character references that XML syntax can spell (name without "&" and
// ";") to their replacement text. Built once, on first use, and shared read-only.
const QHash<QString, QString>& htmlEntityTable();
