/*
 * Checks one CFI step when it is built and writes it back as text. The constructor refuses
 * negative indexes and offsets, and offsets on even indexes, so serialize() tests none of this
 * again. Ids and text values pass through escapeCfi, temporal and spatial values through
 * formatCfiNumber.
 */
#include "reader_core/src/location/cfi_step.h"

#include "platform/tarvo_error.h"

#include <QLocale>

#include <cmath>

CfiStep::CfiStep(int index, std::optional<QString> id, std::optional<int> offset, std::optional<QStringList> text,
                 std::optional<QString> side, std::optional<double> temporal, std::optional<QList<double>> spatial)
    : index_(index), id_(std::move(id)), offset_(offset), text_(std::move(text)), side_(std::move(side)),
      temporal_(temporal), spatial_(std::move(spatial))
{
    if (index_ < 0 || (offset_ && *offset_ < 0)) {
        throw ArgumentError(QStringLiteral("Negative CFI step or offset"));
    }
    // Even indexes, 0 included, stand for elements, which have no characters to count: /3:5
    // passes, /4:5 throws.
    if (offset_ && index_ % 2 == 0) {
        throw ArgumentError(QStringLiteral("CFI character offsets require a text step"));
    }
}

namespace detail {

QString escapeCfi(const QString& text)
{
    static const QString special = QStringLiteral("^[](),;=");
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (special.contains(ch)) {
            out += QLatin1Char('^');
        }
        out += ch;
    }
    return out;
}

QString formatCfiNumber(double value)
{
    // Infinity and NaN have no digits to write.
    if (!std::isfinite(value)) {
        return QStringLiteral("0.0");
    }
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // A whole number such as 3 comes out as "3" and becomes "3.0"; 1.5 stays as it is.
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace detail

QString CfiStep::serialize() const
{
    const QString sideParameter = side_ ? QStringLiteral(";s=") + *side_ : QString();
    QString out = QLatin1Char('/') + QString::number(index_);
    const bool hasId = id_ && !id_->isEmpty();
    if (hasId) {
        out += QLatin1Char('[') + detail::escapeCfi(*id_) + sideParameter + QLatin1Char(']');
    }
    if (offset_) {
        out += QLatin1Char(':') + QString::number(*offset_);
    }
    if (temporal_) {
        out += QLatin1Char('~') + detail::formatCfiNumber(*temporal_);
    }
    if (spatial_) {
        QStringList numbers;
        for (const double number : *spatial_) {
            numbers << detail::formatCfiNumber(number);
        }
        out += QLatin1Char('@') + numbers.join(QLatin1Char(':'));
    }
    // The side shares the brackets of the id if there is one. Without an id it needs brackets even
    // when there is no text: index 4 with side b gives /4[;s=b]. An empty id counts as none.
    if (text_ || (!hasId && side_)) {
        // Values are escaped before the join, so only the commas between them stay bare: "a,b" and
        // "c" give [a^,b,c].
        QStringList escaped;
        for (const QString& value : text_.value_or(QStringList())) {
            escaped << detail::escapeCfi(value);
        }
        out += QLatin1Char('[') + escaped.join(QLatin1Char(',')) + sideParameter + QLatin1Char(']');
    }
    return out;
}
