#pragma once

#include <QString>
#include <QVariantMap>

// One row of the password library, for the settings list.
struct PasswordLibraryEntry {
    qint64 passwordId = 0;
    QString password;
    QString createTime;

    // FormatError unless password_id is an integer and password and createTime texts.
    static PasswordLibraryEntry fromMap(const QVariantMap& row);
    // The password as the list shows it until the user asks to see it.
    QString masked() const { return QString(password.size(), QChar(0x2022)); }
};
