/*
 * Indexes one TXT book in a single pass and reports through the worker's port. A sample from the
 * start of the file settles the encoding, title and author, which go out in the first message. The
 * file is then read in chunks, decoded and split into lines, and each line goes to the block
 * cutter and, on request, the word counter. Decoder, splitter and cutter carry unfinished work
 * from chunk to chunk, so at the end they are flushed in that order.
 */
#include "reader_core/src/txt/txt_index_worker.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_block_cutter.h"
#include "reader_core/src/txt/txt_file_stamp.h"
#include "reader_core/src/word_count/novel_word_counter.h"

#include <QFileInfo>

#include <algorithm>

namespace {

QVariantList blockList(const std::vector<TxtBlockEntry>& blocks)
{
    QVariantList list;
    for (const auto& block : blocks) {
        // The inner list is wrapped in a QVariant because appending a bare QVariantList would
        // splice its elements into the outer list: two blocks must give two rows, not six loose
        // values. Receivers read a row by position.
        list.append(QVariant(QVariantList{block.startByte, block.endByte, block.continuation}));
    }
    return list;
}

QVariantList chapterList(const std::vector<TxtChapterEntry>& chapters)
{
    QVariantList list;
    for (const auto& chapter : chapters) {
        list.append(QVariant(QVariantList{chapter.title, chapter.byteOffset}));
    }
    return list;
}

// A forced encoding replaces detection, but the length of a byte order mark still comes from the
// file's own bytes.
TxtEncodingInfo chooseEncoding(const QByteArray& sample, bool isWholeFile, const QVariant& forced)
{
    if (!forced.isValid() || forced.isNull()) {
        return TxtEncodingInfo::detect(sample, isWholeFile);
    }
    const TxtEncoding encoding = txtEncodingFromIndex(forced.toInt());
    const auto* b = reinterpret_cast<const unsigned char*>(sample.constData());
    // UTF-16 marks take two bytes and the UTF-8 mark three; the size checks keep a tiny sample
    // from being read past its end.
    const bool marked = (sample.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        || (sample.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
    int bom = 0;
    if (marked) {
        const TxtEncodingInfo detected = TxtEncodingInfo::detect(sample, isWholeFile);
        // A mark counts only when it belongs to the forced encoding. A file starting EF BB BF but
        // forced to another encoding keeps bom at 0, so those three bytes are decoded as text.
        if (detected.encoding == encoding) {
            bom = detected.bom;
        }
    }
    return {encoding, bom};
}

// Uses a decoder and splitter of its own, so the indexing pass starts from a fresh state.
QStringList firstLines(const QByteArray& sample, const TxtEncodingInfo& info, bool isWholeFile)
{
    QStringList lines;
    TxtDecoder decoder(info.encoding, info.bom);
    TxtLineSplitter splitter(info.bom);
    // A last line without a terminator is delivered only when the sample is the whole file;
    // otherwise it may be cut short and is left out.
    decodeLines(decoder, splitter, QByteArrayView(sample).sliced(std::min<qsizetype>(info.bom, sample.size())), isWholeFile, [&](TxtLine&& line) {
        lines << line.text;
        return lines.size() < TxtRecognitionRules::kMetadataLines;
    });
    return lines;
}

void index(WorkerPort& port, const QVariantMap& start)
{
    const QString path = start.value(QStringLiteral("path")).toString();
    const int blockCodeUnits = start.value(QStringLiteral("blockCodeUnits"), 60000).toInt();
    // A size of zero or less becomes 1: an empty read would be taken for a truncated file below.
    const qint64 chunkSize = std::max<qint64>(1, start.value(QStringLiteral("readChunkSize"), 65536).toLongLong());
    const bool countWords = start.value(QStringLiteral("countWords")).toBool();

    // Taken before the file is opened. Its length bounds all reading, and the whole stamp is
    // compared again at the end.
    const TxtFileStamp stamp = TxtFileStamp::of(path);
    const RandomAccessFile file = RandomAccessFile::open(path);
    const QByteArray sample = file.read(0, std::min<qint64>(TxtEncodingInfo::kSampleBytes, stamp.length));
    const bool wholeFile = sample.size() >= stamp.length;
    const TxtEncodingInfo info = chooseEncoding(sample, wholeFile, start.value(QStringLiteral("encoding")));
    // A file of NUL bytes decodes as UTF-8 without a fault: it is a binary named .txt.
    if (!info.holdsText(sample, wholeFile)) {
        throw FormatError(QString::fromLatin1(kTxtNotTextMessage));
    }

    std::vector<TxtRecognitionRule> rules;
    for (const QVariant& map : start.value(QStringLiteral("rules")).toList()) {
        rules.push_back(TxtRecognitionRule::fromMap(map.toMap()));
    }
    const TxtRecognitionRules recognition(rules);

    const QStringList lines = firstLines(sample, info, wholeFile);
    const QString fileName = QFileInfo(path).completeBaseName();
    // Without a matching rule the title is the file name less its last suffix ("a.b.txt" gives
    // "a.b"), while the author stays null.
    const QString title = recognition.metadata(QStringLiteral("title"), lines, fileName).value_or(fileName);
    const auto author = recognition.metadata(QStringLiteral("author"), lines, fileName);
    port.send(QVariantMap{
        {QStringLiteral("encoding"), txtEncodingIndex(info.encoding)},
        {QStringLiteral("bom"), info.bom},
        {QStringLiteral("length"), stamp.length},
        {QStringLiteral("modified"), stamp.modifiedMicros},
        {QStringLiteral("title"), title},
        {QStringLiteral("author"), author ? QVariant(*author) : QVariant()},
    });

    TxtDecoder decoder(info.encoding, info.bom);
    // The splitter throws below 2, hence the lower bound. The default of 60000 is cut to 16384
    // here, while the cutter gets the unclamped value.
    TxtLineSplitter splitter(info.bom, std::clamp(blockCodeUnits, 2, TxtLineSplitter::kDefaultMaxCodeUnits),
                             TxtLineSplitter::UnitBytes::skipped);
    TxtBlockCutter cutter(info.bom, blockCodeUnits, recognition);
    NovelWordCounter counter;
    // Words are counted over the finished lines, so the decoder keeps its fast runs; a
    // line's terminator ends a word, a line cut for length does not.
    auto onLine = [&](TxtLine&& line) {
        if (countWords) {
            counter.addText(line.text);
            if (!line.continuesNext) {
                counter.breakWord();
            }
        }
        cutter.addLine(line);
        return true;
    };
    auto onScalar = [&](const TxtScalar& scalar) {
        splitter.push(scalar, onLine);
        return true;
    };
    auto sendNew = [&](QVariantMap message) {
        message.insert(QStringLiteral("blocks"), blockList(cutter.takeBlocks()));
        message.insert(QStringLiteral("chapters"), chapterList(cutter.takeChapters()));
        port.send(std::move(message));
    };

    // Reading starts after the mark, at the same offset given to splitter and cutter, so line
    // offsets are positions in the file.
    qint64 position = info.bom;
    while (position < stamp.length) {
        if (port.isStopRequested()) {
            // A stopped run ends without a "complete" message.
            return;
        }
        const QByteArray chunk = file.read(position, std::min(chunkSize, stamp.length - position));
        if (chunk.isEmpty()) {
            throw FormatError(QStringLiteral("Truncated TXT source during indexing"));
        }
        position += chunk.size();
        // Even the last chunk is passed as not last; the tail is flushed once after the loop,
        // which also covers an empty file.
        decodeLines(decoder, splitter, chunk, false, onLine);
        // Chapters found since the last message wait for the next finished block or the end of the
        // file.
        if (cutter.hasNewBlocks() || position >= stamp.length) {
            sendNew({});
        }
    }
    // The decoder may still release characters from leftover bytes, the splitter then releases the
    // last line, and only then can the cutter close. Another order would lose text.
    decoder.add(QByteArrayView(), true, onScalar);
    splitter.finish(onLine);
    cutter.finish(stamp.length);

    // Offsets gathered while the file changed could mix two contents, so this check comes before
    // "complete" is sent.
    if (!(TxtFileStamp::of(path) == stamp)) {
        throw StateError(QStringLiteral("TXT source changed during indexing"));
    }
    sendNew({{QStringLiteral("complete"), true},
             {QStringLiteral("wordCount"), countWords ? QVariant(counter.count()) : QVariant()}});
}

} // namespace

// Turns a std::exception into a message, with the exception itself attached so that the receiver
// can rethrow it with its type.
void runTxtIndexWorker(WorkerPort& port, WorkerMessage start)
{
    try {
        index(port, start.toMap());
    } catch (const std::exception& error) {
        port.send(QVariantMap{{QStringLiteral("error"), errorText(error)},
                              {QStringLiteral("exception"), QVariant::fromValue(std::current_exception())}});
    }
}
