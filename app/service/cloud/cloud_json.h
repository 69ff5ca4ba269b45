#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// JSON of the sign-in service and the drive APIs, read as hostile: bounded in size and
// depth before Qt's parser (which recurses) sees it, and read member by member with
// checked types. Writing keeps the members in the order given, as the stored forms say.
namespace cloud_json {

constexpr qsizetype maxAnswerBytes = qsizetype(1) << 20;   // a broker or API answer
constexpr qsizetype maxListingBytes = qsizetype(16) << 20; // one listing page
constexpr int maxDepth = 32;

// The deepest nesting of arrays and objects outside strings, stopping once past `limit`.
int nestingDepth(const QByteArray& text, int limit = maxDepth);

// Steps through JSON text a byte at a time for the scans that look only at its structure:
// whether text[i] stands outside every string. Inside a string it skips an escaped byte
// (moving i past it), so a quote or bracket there is never taken for structure.
class StructureScan {
public:
    bool structural(const QByteArray& text, qsizetype& i)
    {
        const char c = text[i];
        if (inString_) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString_ = false;
            }
            return false;
        }
        if (c == '"') {
            inString_ = true;
            return false;
        }
        return true;
    }

private:
    bool inString_ = false;
};

// The parsed value; none when the text is no JSON, too deep or larger than `maxBytes`.
std::optional<QJsonValue> parse(const QByteArray& text, qsizetype maxBytes = maxAnswerBytes);

// Member readers: a missing member or one of another type fails with a FormatError that
// names `what` and the key (never the value).
QString requiredString(const QJsonObject& object, const QString& key, const QString& what);
double requiredNumber(const QJsonObject& object, const QString& key, const QString& what);
QJsonObject requiredObject(const QJsonObject& object, const QString& key, const QString& what);
// Absent or null gives the empty text; any other non-text fails.
QString optionalString(const QJsonObject& object, const QString& key, const QString& what);
// A number truncated toward zero, clamped to the 64-bit range.
qint64 truncatedInteger(double number);

// A JSON object written member by member in order.
class OrderedObject {
public:
    OrderedObject& add(const QString& key, const QJsonValue& value);
    OrderedObject& addRaw(const QString& key, const QByteArray& jsonText);
    OrderedObject& append(const OrderedObject& other);
    QByteArray text() const;

private:
    QList<std::pair<QString, QByteArray>> members_;
};

} // namespace cloud_json
