#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// The HTML5 named character references that XML syntax can spell (name without "&" and
// ";") to their replacement text. Built once, on first use, and shared read-only.
const QHash<QString, QString>& htmlEntityTable();
// The legacy names HTML text may spell without the closing ";" ("amp", "copy", "eacute"...).
const QSet<QString>& htmlLegacyEntityNames();
