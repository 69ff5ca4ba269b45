#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The password texts to try on an encrypted ZIP entry. ZIP keys are made of password bytes
// and the archive does not say in which encoding they were typed, so the text is tried as
// typed, as its UTF-8 bytes and as its GBK bytes; a byte sequence travels as a text whose
// characters carry those byte values (0 to 255), one character per key byte.
// Order: the preferred candidate, as typed, UTF-8, GBK; never empty.
QStringList buildZipPasswordCandidates(const std::optional<QString>& password,
                                       const std::optional<QString>& preferredPassword);

// Key bytes of a candidate: the low 8 bits of each character.
QByteArray zipPasswordKeyBytes(const QString& candidate);
