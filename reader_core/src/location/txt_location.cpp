/*
 * Converts TXT locations to and from their text form and orders them. Text passes through the
 * pattern, the number conversion and then the constructor, whose checks hold for directly built
 * locations too.
 */
#include "reader_core/src/location/txt_location.h"

#include "platform/tarvo_error.h"

#include <QRegularExpression>

TxtLocation::TxtLocation(qint64 byteOffset, qint64 codeUnitOffset, std::optional<qint64> endByteOffset,
                         qint64 endCodeUnitOffset)
    : byteOffset_(byteOffset), codeUnitOffset_(codeUnitOffset), endByteOffset_(endByteOffset),
      endCodeUnitOffset_(endCodeUnitOffset)
{
    // Each code unit offset counts from its own byte offset, so the two are compared only when the
    // bytes are equal: start 100:50 with end 200:3 is accepted, start 100:50 with end 100:3 is
    // not.
    const bool invalid = byteOffset < 0 || codeUnitOffset < 0 || endCodeUnitOffset < 0
                         || (endByteOffset && *endByteOffset < byteOffset)
                         || (endByteOffset && *endByteOffset == byteOffset && endCodeUnitOffset < codeUnitOffset);
    if (invalid) {
        throw ArgumentError(QStringLiteral("Invalid TXT location"));
    }
}

TxtLocation TxtLocation::parse(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^txtloc\\(1:([0-9]+):([0-9]+)(?:,([0-9]+):([0-9]+))?\\)$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) {
        throw FormatError(QStringLiteral("Invalid TXT location"), text);
    }
    auto number = [&](int group) {
        bool ok = false;
        // The pattern admits digits only, so this fails just for numbers too large for qint64.
        const qint64 value = match.captured(group).toLongLong(&ok);
        if (!ok) {
            throw FormatError(QStringLiteral("Invalid TXT location"), text);
        }
        return value;
    };
    std::optional<qint64> endByte;
    qint64 endUnit = 0;
    if (match.hasCaptured(3)) {
        endByte = number(3);
        endUnit = number(4);
    }
    // A span that runs backwards fits the pattern and fails here, with the constructor's
    // ArgumentError instead of a FormatError.
    return TxtLocation(number(1), number(2), endByte, endUnit);
}

QString TxtLocation::toString() const
{
    QString out = QStringLiteral("txtloc(1:%1:%2").arg(byteOffset_).arg(codeUnitOffset_);
    if (endByteOffset_) {
        out += QStringLiteral(",%1:%2").arg(*endByteOffset_).arg(endCodeUnitOffset_);
    }
    return out + QLatin1Char(')');
}

int TxtLocation::compareTo(const TxtLocation& other) const
{
    // A position counts as a span that ends where it starts: 10:5 comes before 10:5,10:9 because
    // the last key compares 5 with 9. It ties with 10:5,10:5, although operator== tells those two
    // apart.
    const qint64 keys[4][2] = {
        {byteOffset_, other.byteOffset_},
        {codeUnitOffset_, other.codeUnitOffset_},
        {endByteOffset_.value_or(byteOffset_), other.endByteOffset_.value_or(other.byteOffset_)},
        {endByteOffset_ ? endCodeUnitOffset_ : codeUnitOffset_,
         other.endByteOffset_ ? other.endCodeUnitOffset_ : other.codeUnitOffset_},
    };
    for (const auto& key : keys) {
        if (key[0] != key[1]) {
            return key[0] < key[1] ? -1 : 1;
        }
    }
    return 0;
}
