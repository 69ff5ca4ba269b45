/*
 * Turns one line of a folder listing into an FtpEntry, or into nothing when the line names no
 * entry worth listing. parseMlsd reads semicolon-separated facts itself; parseList offers the line
 * to ftpUnixEntry, then to ftpDosEntry, and throws when neither knows its shape. Those two return
 * a nested optional: an empty outer one means "not my shape, try the next", an empty inner one
 * means "my shape, but leave it out". A malformed shape or name rejects the line, while an
 * unusable size or time only leaves that field unset.
 */
#include "app/service/cloud/ftp_entry.h"

#include "app/service/cloud/ftp_mount_address.h"
#include "platform/tarvo_error.h"

#include <QStringView>

namespace {

// Accepts ASCII digits only and refuses empty text, so a field that passes holds no sign, blank or
// digit of another script when it is converted to a number.
bool ftpAllDigits(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// A cursor over one listing line that takes white-space separated words. Every step moves
// forward, so a line costs one pass however it is made.
class FtpLineWords {
public:
    explicit FtpLineWords(QStringView line) : line_(line) {}

    // Skips at least one white-space character; false when there is none.
    bool skipSpace()
    {
        const qsizetype start = at_;
        while (at_ < line_.size() && line_[at_].isSpace()) {
            ++at_;
        }
        return at_ > start;
    }
    // The run of non-white-space characters here (empty at a space or the end).
    QStringView word()
    {
        const qsizetype start = at_;
        while (at_ < line_.size() && !line_[at_].isSpace()) {
            ++at_;
        }
        return line_.mid(start, at_ - start);
    }
    QStringView rest() const { return line_.mid(at_); }
    bool atEnd() const { return at_ >= line_.size(); }
    // Reads without a bounds check, so atEnd() must be false first.
    QChar peek() const { return line_[at_]; }
    void advance() { ++at_; }

private:
    QStringView line_;
    qsizetype at_ = 0;
};

// Shared by both LIST forms. The two dot names are dropped before validateName sees them; a name
// it refuses throws and so ends the parse.
std::optional<FtpEntry> ftpNamedEntry(QStringView name, bool directory)
{
    if (name == u"." || name == u"..") {
        return std::nullopt;
    }
    FtpEntry entry;
    entry.name = name.toString();
    FtpMountAddress::validateName(entry.name);
    entry.isDirectory = directory;
    return entry;
}

// "YYYYMMDDHHMMSS" with an optional fraction, as UTC; invalid when it is anything else.
QDateTime ftpMlsdTime(QStringView value)
{
    if (value.size() < 14 || !ftpAllDigits(value.left(14))) {
        return {};
    }
    int milliseconds = 0;
    // A separator needs at least one digit after it: "20240102030405." has an empty fraction and
    // is invalid.
    if (value.size() > 14) {
        const QStringView fraction = value.mid(15);
        if ((value[14] != QLatin1Char('.') && value[14] != QLatin1Char(',')) || !ftpAllDigits(fraction)) {
            return {};
        }
        // The fraction is cut or padded to three digits: "5" becomes "500", 500 ms, and "123456"
        // becomes "123", 123 ms.
        milliseconds = fraction.left(3).toString().leftJustified(3, QLatin1Char('0')).toInt();
    }
    const QDate date(value.mid(0, 4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt());
    const QTime time(value.mid(8, 2).toInt(), value.mid(10, 2).toInt(), value.mid(12, 2).toInt(), milliseconds);
    // Fourteen digits can still name no real moment, such as month 13 or second 60.
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    return QDateTime(date, time, Qt::UTC);
}

const char* const ftpMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Matches the English abbreviations with exact case. The 0 for any other word makes ftpUnixEntry
// keep the entry without a time.
int ftpMonthOf(QStringView text)
{
    for (int i = 0; i < 12; ++i) {
        if (text == QLatin1String(ftpMonths[i])) {
            return i + 1;
        }
    }
    return 0;
}

// Besides r, w and x, the execute places can show s, S, t or T for the setuid, setgid and sticky
// bits.
bool ftpIsPermission(QChar c)
{
    return QStringView(u"rwxstST-").contains(c);
}

// The Unix long form: "drwxr-xr-x 2 owner group 4096 Jan 5 2021 name".
std::optional<std::optional<FtpEntry>> ftpUnixEntry(QStringView line, const QDateTime& now)
{
    FtpLineWords words(line);
    const QStringView mode = words.word();
    // A type letter and nine permission characters, with room for one trailing mark such as "+".
    // Testing the length first keeps every index into mode below in range.
    if (mode.size() < 10 || mode.size() > 11 || !QStringView(u"bcdlps-").contains(mode[0])) {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < 10; ++i) {
        if (!ftpIsPermission(mode[i])) {
            return std::nullopt;
        }
    }
    if (mode.size() == 11 && !QStringView(u"+@.").contains(mode[10])) {
        return std::nullopt;
    }
    QStringView fields[7]; // links, owner, group, size, month, day, time or year
    for (QStringView& field : fields) {
        if (!words.skipSpace()) {
            return std::nullopt;
        }
        field = words.word();
    }
    const QStringView& links = fields[0];
    const QStringView& size = fields[3];
    const QStringView& month = fields[4];
    const QStringView& day = fields[5];
    const QStringView& when = fields[6];
    // Tells "13:45" from "2021": the first form has no year, which is worked out from now further
    // down.
    const bool clock = when.size() == 5 && when[2] == QLatin1Char(':') && ftpAllDigits(when.left(2)) &&
                       ftpAllDigits(when.mid(3));
    const bool year = when.size() == 4 && ftpAllDigits(when);
    if (!ftpAllDigits(links) || !ftpAllDigits(size) || month.size() != 3 || day.size() > 2 || !ftpAllDigits(day) ||
        (!clock && !year)) {
        return std::nullopt;
    }
    // Any three ASCII letters will do, so a month name in another language still leaves the line
    // recognised as the Unix form.
    for (const QChar c : month) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) {
            return std::nullopt;
        }
    }
    // Exactly one blank before the name: the rest, leading blanks included, is the name.
    if (words.atEnd() || !words.peek().isSpace()) {
        return std::nullopt;
    }
    words.advance();
    QStringView name = words.rest();
    // A symbolic link is listed as "latest -> v2"; the name ends at the first arrow, giving
    // "latest".
    if (mode[0] == QLatin1Char('l')) {
        if (const qsizetype arrow = name.indexOf(u" -> "); arrow >= 0) {
            name = name.left(arrow);
        }
    }
    // Only "d" makes a directory, so a link to a folder comes out as a non-directory.
    std::optional<FtpEntry> entry = ftpNamedEntry(name, mode[0] == QLatin1Char('d'));
    if (!entry) {
        // Engaged outside, empty inside. A plain nullopt here would send a "." line on to the DOS
        // parser and end in a FormatError.
        return std::optional<FtpEntry>();
    }
    bool sized = false;
    // Digits too large for a qint64 fail the conversion and leave the size unset.
    const qint64 bytes = size.toLongLong(&sized);
    if (sized) {
        entry->size = bytes;
    }
    if (const int monthNumber = ftpMonthOf(month)) {
        const int dayNumber = day.toInt();
        if (clock) {
            const QTime time(when.left(2).toInt(), when.mid(3).toInt());
            QDateTime stamp(QDate(now.date().year(), monthNumber, dayNumber), time, Qt::LocalTime);
            // With now at 2 January 2025, "Dec 30 10:00" first becomes 30 December 2025, far more
            // than 86,400 seconds ahead, and so moves to 2024. The day of tolerance keeps a server
            // whose clock or time zone runs ahead from losing a year.
            if (stamp.isValid() && now.secsTo(stamp) > 86'400) {
                stamp = QDateTime(QDate(now.date().year() - 1, monthNumber, dayNumber), time, Qt::LocalTime);
            }
            entry->modified = stamp;
        } else {
            entry->modified = QDateTime(QDate(when.toInt(), monthNumber, dayNumber), QTime(0, 0), Qt::LocalTime);
        }
        if (!entry->modified.isValid()) {
            entry->modified = QDateTime();
        }
    }
    return entry;
}

// The DOS form: "01-02-24 03:04PM <DIR> name" or "12-31-99 12:00AM 1024 name".
std::optional<std::optional<FtpEntry>> ftpDosEntry(QStringView line)
{
    FtpLineWords words(line);
    const QStringView date = words.word();
    // The length test comes first so that both hyphen positions exist. It leaves two to four
    // digits for the year, as in "01-02-24" or "01-02-2024".
    if (date.size() < 8 || date.size() > 10 || date[2] != QLatin1Char('-') || date[5] != QLatin1Char('-') ||
        !ftpAllDigits(date.left(2)) || !ftpAllDigits(date.mid(3, 2)) || !ftpAllDigits(date.mid(6))) {
        return std::nullopt;
    }
    if (!words.skipSpace()) {
        return std::nullopt;
    }
    const QStringView time = words.word();
    const qsizetype colon = time.indexOf(QLatin1Char(':'));
    // One or two hour digits, then exactly four characters after the colon: "3:04PM" has its colon
    // at 1 and length 6.
    if (colon < 1 || colon > 2 || time.size() != colon + 5 || !ftpAllDigits(time.left(colon)) ||
        !ftpAllDigits(time.mid(colon + 1, 2))) {
        return std::nullopt;
    }
    const QStringView half = time.mid(colon + 3);
    const bool pm = half.compare(u"PM", Qt::CaseInsensitive) == 0;
    if (!pm && half.compare(u"AM", Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    if (!words.skipSpace()) {
        return std::nullopt;
    }
    const QStringView kind = words.word();
    const bool directory = kind.compare(u"<DIR>", Qt::CaseInsensitive) == 0;
    if (!directory && !ftpAllDigits(kind)) {
        return std::nullopt;
    }
    if (!words.skipSpace()) {
        return std::nullopt;
    }
    // Unlike in the Unix form, all blanks before the name have been skipped as column padding, so
    // the name cannot begin with one.
    std::optional<FtpEntry> entry = ftpNamedEntry(words.rest(), directory);
    if (!entry) {
        return std::optional<FtpEntry>();
    }
    if (!directory) {
        bool sized = false;
        const qint64 bytes = kind.toLongLong(&sized);
        if (sized) {
            entry->size = bytes;
        }
    }
    int year = date.mid(6).toInt();
    // Two-digit years pivot at 70: 99 becomes 1999 and 24 becomes 2024.
    if (year <= 99) {
        year += year >= 70 ? 1900 : 2000;
    }
    // The remainder turns 12 into 0 before the half day is added: 12:00AM gives 0, 12:30PM gives
    // 12 and 03:04PM gives 15.
    const int hour = time.left(colon).toInt() % 12 + (pm ? 12 : 0);
    // The month comes first, so "01-02-24" is 2 January.
    const QDateTime stamp(QDate(year, date.left(2).toInt(), date.mid(3, 2).toInt()),
                          QTime(hour, time.mid(colon + 1, 2).toInt()), Qt::LocalTime);
    if (stamp.isValid()) {
        entry->modified = stamp;
    }
    return entry;
}

} // namespace

std::optional<FtpEntry> FtpEntry::parseMlsd(const QString& line)
{
    // The first space ends the facts; later ones belong to the name, so "type=file;size=5; a
    // b.txt" names "a b.txt".
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    if (space < 0) {
        throw FormatError(QStringLiteral("Invalid FTP MLSD entry"));
    }
    QString type;
    QStringView size;
    QStringView modify;
    bool typed = false;
    for (const QStringView fact : QStringView(line).left(space).split(QLatin1Char(';'))) {
        const qsizetype equals = fact.indexOf(QLatin1Char('='));
        // Passes over pieces without a key, including the empty one after the closing semicolon.
        if (equals < 1) {
            continue;
        }
        const QStringView key = fact.left(equals);
        const QStringView value = fact.mid(equals + 1);
        if (key.compare(u"type", Qt::CaseInsensitive) == 0) {
            type = value.toString().toLower();
            typed = true;
        } else if (key.compare(u"size", Qt::CaseInsensitive) == 0) {
            size = value;
        } else if (key.compare(u"modify", Qt::CaseInsensitive) == 0) {
            modify = value;
        }
    }
    const QStringView name = QStringView(line).mid(space + 1);
    // Must precede the name check: a "cdir" line may carry a whole path, which would otherwise
    // fail the listing.
    if (type == QLatin1String("cdir") || type == QLatin1String("pdir") || name == u"." || name == u"..") {
        return std::nullopt;
    }
    FtpMountAddress::validateName(name.toString());
    if (!typed) {
        throw FormatError(QStringLiteral("FTP MLSD entry has no type"));
    }
    FtpEntry entry;
    entry.name = name.toString();
    // Every type other than "dir" that gets here counts as a non-directory.
    entry.isDirectory = type == QLatin1String("dir");
    bool sized = false;
    // A missing size fact leaves an empty view, which fails to convert, so the size stays unset.
    const qint64 bytes = size.toLongLong(&sized);
    if (sized) {
        entry.size = bytes;
    }
    entry.modified = ftpMlsdTime(modify);
    return entry;
}

std::optional<FtpEntry> FtpEntry::parseList(const QString& line, const QDateTime& now)
{
    // Unix listings may open with a block count such as "total 48", which fits neither entry shape
    // and would otherwise throw.
    if (line.startsWith(QLatin1String("total "))) {
        return std::nullopt;
    }
    if (std::optional<std::optional<FtpEntry>> unix = ftpUnixEntry(line, now)) {
        return *unix;
    }
    if (std::optional<std::optional<FtpEntry>> dos = ftpDosEntry(line)) {
        return *dos;
    }
    throw FormatError(QStringLiteral("Unsupported FTP LIST entry"));
}
