/*
 * Loads the enabled recognition rules from the database and applies them to the text of a TXT
 * book. The member coroutines only fetch the rules for their targets and pass them to the static
 * functions, which do the parsing without touching the database. Title and author come from the
 * first lines and the file name; chapters come from testing each line as a heading, with splitting
 * by length as the fallback for long texts.
 */
#include "app/service/recognition_regex_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <QFileInfo>

namespace {

QCoro::Task<std::vector<TxtRecognitionRule>> enabledRules(QString target)
{
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryEnabledRecognitionRegexRules(target);
    std::vector<TxtRecognitionRule> rules;
    for (const SqlRow& row : rows) {
        rules.push_back(TxtRecognitionRule::fromMap(row));
    }
    co_return rules;
}

// `targets` must outlive the task.
QCoro::Task<std::vector<TxtRecognitionRule>> rulesOf(const QStringList& targets)
{
    std::vector<TxtRecognitionRule> all;
    for (const QString& target : targets) {
        std::vector<TxtRecognitionRule> rules = co_await enabledRules(target);
        // Appending target by target keeps the order of the given list, with each target's rules
        // in the order the query returned them.
        all.insert(all.end(), rules.begin(), rules.end());
    }
    co_return all;
}

QList<TxtChapter> splitLongText(const QString& text)
{
    QList<TxtChapter> parts;
    qsizetype start = 0;
    for (int number = 1; start < text.size(); ++number) {
        // A text of 130000 units gives parts of 60000, 60000 and 10000, titled 1, 2 and 3. The
        // lengths are measured before trimming.
        qsizetype end = std::min(start + RecognitionRegexService::partLength, text.size());
        // Never cut between the two halves of a surrogate pair.
        if (end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) {
            ++end;
        }
        parts.append(TxtChapter{QString::number(number), trimTxtWhiteSpace(text.mid(start, end - start))});
        start = end;
    }
    return parts;
}

} // namespace

QStringList RecognitionRegexService::splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') {
            continue;
        }
        lines.append(text.mid(start, i - start));
        // The line feed of a "\r\n" pair is skipped, otherwise it would produce an extra empty
        // line.
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    // Only text after the last break is added here: "a\n" gives one line, while "a\n\nb" gives
    // three, the middle one empty.
    if (start < size) {
        lines.append(text.mid(start));
    }
    return lines;
}

QString RecognitionRegexService::withoutLastExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A name that starts with its only dot, such as ".txt", is not covered here and comes out
    // empty.
    if (dot < 0 || dot == fileName.size() - 1) {
        return fileName;
    }
    return fileName.left(dot);
}

std::optional<TxtParsedMetadata> RecognitionRegexService::parseMetadata(const TxtRecognitionRules& rules,
                                                                        const QString& content, const QString& fileName)
{
    // Only the first kMetadataLines lines are offered to the rules, together with the file name
    // without its extension.
    const QStringList lines = splitLines(content).mid(0, TxtRecognitionRules::kMetadataLines);
    const QString name = withoutLastExtension(fileName);
    TxtParsedMetadata found{rules.metadata(QStringLiteral("title"), lines, name),
                            rules.metadata(QStringLiteral("author"), lines, name)};
    if (!found.title && !found.author) {
        return std::nullopt;
    }
    return found;
}

TxtBookMetadata RecognitionRegexService::metadataFor(const TxtRecognitionRules& rules, const QString& content,
                                                     const QString& filePath)
{
    const QString fileName = QFileInfo(filePath).fileName();
    const std::optional<TxtParsedMetadata> parsed = parseMetadata(rules, content, fileName);
    // The file name serves as the title until a rule finds a better one; the author has no such
    // fallback and stays empty.
    TxtBookMetadata metadata{withoutLastExtension(fileName), std::nullopt};
    if (parsed && parsed->title) {
        metadata.title = *parsed->title;
    }
    if (parsed) {
        metadata.author = parsed->author;
    }
    return metadata;
}

QList<TxtChapter> RecognitionRegexService::chaptersOf(const TxtRecognitionRules& rules, const QString& text)
{
    QList<TxtChapter> chapters;
    std::optional<QString> title;
    QString buffer;
    bool bufferUsed = false;
    bool sawHeading = false;
    for (const QString& line : splitLines(text)) {
        std::optional<QString> heading = rules.chapterTitle(line);
        // Lines that are not headings collect in the buffer. Those before the first heading become
        // a chapter without a title.
        if (!heading) {
            buffer += line;
            buffer += u'\n';
            bufferUsed = true;
            continue;
        }
        // A heading closes the chapter before it. If two headings follow each other directly,
        // nothing has been buffered and the second title replaces the first without a chapter; a
        // blank line between them is enough to give the first a chapter with empty text.
        if (bufferUsed) {
            chapters.append(TxtChapter{title, trimTxtWhiteSpace(buffer)});
            buffer.clear();
            bufferUsed = false;
        }
        title = std::move(heading);
        sawHeading = true;
    }
    if (sawHeading) {
        // The last chapter has no following heading to close it. A heading on the very last line
        // adds no chapter.
        if (bufferUsed) {
            chapters.append(TxtChapter{title, trimTxtWhiteSpace(buffer)});
        }
        return chapters;
    }
    // Below the limit the text is returned untouched, not even trimmed.
    if (text.size() < wholeTextLimit) {
        return {TxtChapter{std::nullopt, text}};
    }
    return splitLongText(text);
}

QCoro::Task<std::optional<TxtParsedMetadata>> RecognitionRegexService::parseTxtMetadata(QString content, QString fileName) const
{
    // Kept in a named local because rulesOf() holds only a reference to it across its suspensions.
    const QStringList targets{QStringLiteral("title"), QStringLiteral("author")};
    const std::vector<TxtRecognitionRule> rules = co_await rulesOf(targets);
    co_return parseMetadata(TxtRecognitionRules(rules), content, fileName);
}

QCoro::Task<TxtBookMetadata> RecognitionRegexService::extractTxtMetadata(QString content, QString filePath) const
{
    const QStringList targets{QStringLiteral("title"), QStringLiteral("author")};
    const std::vector<TxtRecognitionRule> rules = co_await rulesOf(targets);
    co_return metadataFor(TxtRecognitionRules(rules), content, filePath);
}

QCoro::Task<QList<TxtChapter>> RecognitionRegexService::extractChapters(QString text) const
{
    const QStringList targets{QStringLiteral("chapter")};
    const std::vector<TxtRecognitionRule> rules = co_await rulesOf(targets);
    co_return chaptersOf(TxtRecognitionRules(rules), text);
}

QCoro::Task<std::vector<TxtRecognitionRule>> RecognitionRegexService::loadNativeRules() const
{
    const QStringList targets{QStringLiteral("title"), QStringLiteral("author"), QStringLiteral("chapter")};
    std::vector<TxtRecognitionRule> rules = co_await rulesOf(targets);
    co_return rules;
}
