#pragma once

#include <QString>
#include <QStringList>

// One @font-face rule that names a family.
struct CssFontFace {
    QString family;      // unquoted
    QStringList sources; // resolved url references of "src"
    QString weight = QStringLiteral("normal");
    QString style = QStringLiteral("normal");
};
