/*
 * Counts a book by feeding its text piece by piece to one NovelWordCounter, which remembers
 * between pieces whether a word is open. countFileHere() picks the reader by extension: TXT goes
 * in as decoded characters, the other formats as markup through countMarkup(). EPUB and Markdown
 * are read by coroutines, which a local event loop drives to their end so that the call stays
 * synchronous. File stamps taken before and after the count reject a book that changed in between.
 */
#include "reader_core/src/word_count/novel_word_count.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"
#include "reader_core/src/document/html_tokenizer.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/markdown/markdown_publication.h"
#include "reader_core/src/mobi/mobi_book.h"
#include "reader_core/src/publication/publication_text.h"
#include "reader_core/src/txt/txt_decoder.h"
#include "reader_core/src/txt/txt_encoding.h"
#include "reader_core/src/txt/txt_file_stamp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>

namespace {

constexpr qint64 kChunkBytes = 65536;

// Drops a namespace prefix, so "svg:svg" is matched as "svg"; a name without a colon is returned
// whole.
QStringView localName(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

bool isSkippedElement(QStringView name)
{
    static constexpr std::array<QStringView, 7> kNames = {u"head", u"script", u"style", u"rt",
                                                          u"rp",   u"svg",    u"template"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Tags that separate words: "one<br>two" is two words, while an inline tag as in "wo<b>rd</b>"
// leaves one. The pagebreak entry also matches a prefixed name such as "mbp:pagebreak", since
// callers pass the local name.
bool isBlockElement(QStringView name)
{
    static constexpr std::array<QStringView, 26> kNames = {
        u"p",  u"div", u"section", u"article", u"aside",      u"nav", u"header", u"footer",   u"h1",
        u"h2", u"h3",  u"h4",      u"h5",      u"h6",         u"li",  u"ul",     u"ol",       u"br",
        u"hr", u"tr",  u"td",      u"th",      u"blockquote", u"pre", u"body",   u"pagebreak"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// CDATA content becomes ordinary, escaped text, so the tokenizer reads it as characters.
QString unwrapCdata(QStringView markup)
{
    static const QLatin1StringView kOpen("<![CDATA[");
    static const QLatin1StringView kClose("]]>");
    QString out;
    out.reserve(markup.size());
    qsizetype from = 0;
    // "a<![CDATA[x<y]]>b" becomes "ax&lt;yb". A section that is never closed is copied unchanged
    // with the rest of the markup.
    while (true) {
        const qsizetype open = markup.indexOf(kOpen, from);
        const qsizetype close = open < 0 ? -1 : markup.indexOf(kClose, open + kOpen.size());
        if (close < 0) {
            out.append(markup.mid(from));
            return out;
        }
        out.append(markup.mid(from, open - from));
        out.append(markup.mid(open + kOpen.size(), close - open - kOpen.size()).toString().toHtmlEscaped());
        from = close + kClose.size();
    }
}

void addText(QStringView text, NovelWordCounter& counter)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        // A pair must be counted as one character: U+20000 is a CJK word of its own, but its two
        // halves taken singly would only end words. An unpaired half goes through as it is.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            counter.addScalar(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            counter.addScalar(u);
        }
    }
}

void countTxt(const QString& path, qint64 length, NovelWordCounter& counter)
{
    const RandomAccessFile file = RandomAccessFile::open(path);
    const QByteArray sample = file.read(0, kChunkBytes);
    // The second argument tells whether the sample is the whole file; a longer file may be cut in
    // the middle of a character.
    const TxtEncodingInfo info = TxtEncodingInfo::detect(sample, sample.size() >= length);
    TxtDecoder decoder(info.encoding, info.bom);
    auto sink = [&counter](const TxtScalar& scalar) {
        counter.addScalar(scalar.codePoint);
        return true;
    };
    // Starts after the byte order mark and stops at the length noted earlier, so bytes appended
    // meanwhile are not read. With a 3-byte mark and 150000 bytes, the reads ask for 65536, 65536
    // and 18925 bytes.
    for (qint64 position = info.bom; position < length;) {
        const QByteArray chunk = file.read(position, std::min(kChunkBytes, length - position));
        if (chunk.isEmpty()) {
            break; // shorter than noted: the change check below reports it
        }
        position += chunk.size();
        decoder.add(chunk, false, sink);
    }
    // Chunks are added with false because a character may go on in the next one; this empty call
    // marks the end of the input.
    decoder.add(QByteArrayView(), true, sink);
}

void countMobi(const QString& path, NovelWordCounter& counter)
{
    std::unique_ptr<MobiBook> book = MobiBook::open(path);
    // Closes the book even when reading a section throws. Declared after the book, it is destroyed
    // first, while the book still exists.
    struct Closer {
        MobiBook& book;
        ~Closer() { book.close(); }
    } closer{*book};
    for (int i = 0; i < book->sections().size(); ++i) {
        NovelWordCount::countMarkup(book->sectionText(i), counter);
        // Keeps the last word of one section from joining the first of the next.
        counter.breakWord();
    }
}

// The counter lives in the frame of countFileHere(), which stays in place because runOnLocalLoop()
// returns only once this task is done.
QCoro::Task<> countPublication(QString path, bool markdown, NovelWordCounter* counter)
{
    std::shared_ptr<ReaderPublication> publication;
    if (markdown) {
        publication = co_await MarkdownPublication::open(path);
    } else {
        publication = co_await EpubPublication::open(path);
    }
    // Carried out of the handler, where co_await is not allowed, so that the publication is closed
    // on failure too.
    std::exception_ptr failure;
    try {
        QSet<QString> counted;
        const QList<PublicationSection> sections = publication->sections();
        for (const PublicationSection& section : sections) {
            const PublicationResource& resource = section.resource;
            // Several sections may share one resource, whose text must count once; navigation
            // documents are left out.
            if (counted.contains(resource.path) || resource.properties.contains(QStringLiteral("nav"))) {
                continue;
            }
            counted.insert(resource.path);
            if (resource.mediaType != QLatin1String("application/xhtml+xml")
                && resource.mediaType != QLatin1String("text/html")) {
                continue;
            }
            const QByteArray bytes = co_await publication->readResource(resource.path);
            NovelWordCount::countMarkup(decodePublicationText(bytes), *counter);
            counter->breakWord();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await publication->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

struct LocalWait {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
};

// Errors end up in the wait object instead of leaving the coroutine, so the loop is told to quit
// on either outcome.
QCoro::Task<> awaitOnLocalLoop(QCoro::Task<> task, LocalWait* wait)
{
    try {
        co_await std::move(task);
    } catch (...) {
        wait->error = std::current_exception();
    }
    wait->done = true;
    wait->loop.quit();
}

// The publications answer through this thread's event loop, so it runs here until the
// count is done; an error ends the loop too.
void runOnLocalLoop(QCoro::Task<> task)
{
    LocalWait wait;
    QCoro::Task<> runner = awaitOnLocalLoop(std::move(task), &wait);
    // The task starts at once and may finish without suspending. Its quit() then came before
    // exec() and has no effect on it, so entering the loop would block for good.
    if (!wait.done) {
        wait.loop.exec();
    }
    // Delivers the deletions queued by deleteLater() on this thread, where no further event loop
    // may run. It comes before the rethrow so that a failed count cleans up as well.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (wait.error) {
        std::rethrow_exception(wait.error);
    }
}

void runCount(WorkerPort& port, WorkerMessage firstMessage)
{
    port.send(NovelWordCount::countFileHere(firstMessage.toString()));
}

} // namespace

bool NovelWordCount::supports(const QString& extension)
{
    static const QSet<QString> kExtensions = {"txt",  "epub", "mobi", "azw",     "azw2",
                                              "azw3", "azw4", "md",   "markdown"};
    return kExtensions.contains(extension.toLower());
}

QCoro::Task<qint64> NovelWordCount::countFile(QString path)
{
    const QVariant answer = co_await runWorkerJob(runCount, QStringLiteral("word-count"), path);
    co_return answer.toLongLong();
}

qint64 NovelWordCount::countFileHere(const QString& path, const std::function<void()>& counted)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!supports(extension)) {
        throw UnsupportedError(QStringLiteral("Unsupported word count format: ") + extension);
    }
    // Taken before any reading, so an edit at any point of the count shows up as a difference
    // afterwards; its length also bounds the TXT read.
    const TxtFileStamp before = TxtFileStamp::of(path);
    NovelWordCounter counter;
    if (extension == QLatin1String("txt")) {
        countTxt(path, before.length, counter);
    } else if (extension == QLatin1String("epub") || extension == QLatin1String("md")
               || extension == QLatin1String("markdown")) {
        runOnLocalLoop(countPublication(path, extension != QLatin1String("epub"), &counter));
    } else {
        countMobi(path, counter);
    }
    if (counted) {
        counted();
    }
    if (!(TxtFileStamp::of(path) == before)) {
        throw StateError(QStringLiteral("Book changed during word counting"));
    }
    return counter.count();
}

void NovelWordCount::countMarkup(QStringView markup, NovelWordCounter& counter)
{
    // Must outlive the tokenizer, which reads through a view into it. Markup without CDATA is not
    // copied.
    QString unwrapped;
    if (markup.contains(QLatin1StringView("<![CDATA["))) {
        unwrapped = unwrapCdata(markup);
        markup = unwrapped;
    }
    HtmlTokenizer tokenizer(markup);
    QList<QString> skippedNames; // the open elements whose content is not counted
    for (HtmlTokenizer::Kind kind = tokenizer.next(); kind != HtmlTokenizer::Kind::end; kind = tokenizer.next()) {
        switch (kind) {
        case HtmlTokenizer::Kind::startTag: {
            const QStringView name = localName(tokenizer.tagName());
            // A self-closing element has no end tag to take it off the list, so adding it would
            // silence the rest of the document.
            if (!tokenizer.selfClosing() && isSkippedElement(name)) {
                skippedNames.append(name.toString());
                if (name == u"script") {
                    // Script and style content is not markup: a "<" in a comparison would
                    // otherwise be read as the start of a tag.
                    tokenizer.switchToScriptData();
                } else if (name == u"style") {
                    tokenizer.switchToRawText();
                }
            }
            if (isBlockElement(name)) {
                counter.breakWord();
            }
            break;
        }
        case HtmlTokenizer::Kind::endTag: {
            const QStringView name = localName(tokenizer.tagName());
            // Searches from the innermost element and drops the match with everything opened
            // inside it: with svg and template open, an svg end tag clears both. An end tag
            // without a match changes nothing.
            for (qsizetype i = skippedNames.size() - 1; i >= 0; --i) {
                if (skippedNames[i] == name) {
                    skippedNames.resize(i);
                    break;
                }
            }
            if (isBlockElement(name)) {
                counter.breakWord();
            }
            break;
        }
        case HtmlTokenizer::Kind::characters:
            // Text in a skipped element does not reach the counter, so it leaves an open word as
            // it was.
            if (skippedNames.isEmpty()) {
                addText(tokenizer.text(), counter);
            }
            break;
        case HtmlTokenizer::Kind::whiteSpace:
            if (skippedNames.isEmpty()) {
                counter.breakWord();
            }
            break;
        default:
            break;
        }
    }
}
