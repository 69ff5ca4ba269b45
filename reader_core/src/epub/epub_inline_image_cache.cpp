#include "reader_core/src/epub/epub_inline_image_cache.h"

#include "platform/file_system_error.h"
#include "reader_core/src/document/html_entity_table.h"
#include "reader_core/src/document/xml_format_error.h"
#include "reader_core/src/publication/data_url.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>


namespace {

constexpr qsizetype kChunk = 262144;

class EntityResolver : public QXmlStreamEntityResolver {
public:
    QString resolveUndeclaredEntity(const QString& name) override { return htmlEntityTable().value(name); }
};

// Decodes byte chunks: UTF-16 after a byte order mark, else strict UTF-8.
class ChunkDecoder {
public:
    QString feed(const QByteArray& bytes)
    {
        if (!decoder_) {
            pending_ += bytes;
            if (pending_.size() < 3) {
                return {};
            }
            return start();
        }
        remember(bytes);
        return check(decoder_->decode(bytes));
    }

    QString finish()
    {
        QString rest;
        if (!decoder_) {
            rest = start();
        }
        // A stateless empty decode flushes an incomplete sequence as an error.
        rest += check(decoder_->decode(QByteArray()));
        if (decoder_->hasError() || endsIncomplete()) {
            throw FormatError(QStringLiteral("Invalid or truncated text encoding"));
        }
        return rest;
    }

private:
    QString start()
    {
        const auto* b = reinterpret_cast<const uchar*>(pending_.constData());
        QByteArray body = pending_;
        auto encoding = QStringConverter::Utf8;
        if (pending_.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
            encoding = QStringConverter::Utf16LE;
            body = pending_.mid(2);
        } else if (pending_.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
            encoding = QStringConverter::Utf16BE;
            bigEndian_ = true;
            body = pending_.mid(2);
        }
        decoder_.emplace(encoding, QStringConverter::Flag::ConvertInitialBom);
        utf8_ = encoding == QStringConverter::Utf8;
        pending_.clear();
        remember(body);
        QString text = check(decoder_->decode(body));
        if (encoding == QStringConverter::Utf8 && text.startsWith(QChar(0xFEFF))) {
            text.remove(0, 1);
        }
        return text;
    }

    QString check(QString text)
    {
        if (decoder_->hasError()) {
            throw FormatError(QStringLiteral("Invalid or truncated text encoding"));
        }
        return text;
    }

    void remember(const QByteArray& bytes)
    {
        total_ += bytes.size();
        tail_ = (tail_ + bytes).right(4);
    }

    // The stateful decoder keeps a cut sequence to itself; the last bytes tell.
    bool endsIncomplete() const
    {
        if (!utf8_) {
            return total_ % 2 != 0 || (tail_.size() >= 2 && isHighSurrogateAtEnd());
        }
        const auto* b = reinterpret_cast<const uchar*>(tail_.constData());
        qsizetype i = tail_.size() - 1;
        int continuation = 0;
        while (i >= 0 && (b[i] & 0xC0) == 0x80 && continuation < 3) {
            --i;
            ++continuation;
        }
        if (i < 0) {
            return false;
        }
        const uchar lead = b[i];
        const int expected = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        return continuation < expected;
    }

    bool isHighSurrogateAtEnd() const
    {
        const auto* b = reinterpret_cast<const uchar*>(tail_.constData());
        const qsizetype n = tail_.size();
        const uchar high = bigEndian_ ? b[n - 2] : b[n - 1];
        return (high & 0xFC) == 0xD8;
    }

    QByteArray pending_;
    QByteArray tail_;
    qint64 total_ = 0;
    bool utf8_ = true;
    bool bigEndian_ = false;
    std::optional<QStringDecoder> decoder_;
};

QStringView localAttributeName(QStringView name)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon > 0 ? name.mid(colon + 1) : name;
}

struct DocumentImages {
    QString folder;
    QList<std::pair<QString, QString>> images; // virtual path, file
};

} // namespace

EpubInlineImageCache::EpubInlineImageCache(const QStringList& entryNames) : prefix_(unusedPrefix(entryNames)) {}

QString EpubInlineImageCache::unusedPrefix(const QStringList& entryNames)
{
    QString candidate = QStringLiteral("__tarvo_inline__/");
    auto taken = [&](const QString& prefix) {
        for (const QString& name : entryNames) {
            if (name.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    };
    while (taken(candidate)) {
        candidate.prepend(QLatin1Char('_'));
    }
    return candidate;
}

namespace {

bool isPicture(const QXmlStreamReader& reader)
{
    const QStringView local = localAttributeName(reader.name());
    return reader.name() == u"img" || reader.name() == u"image" || local == u"img" || local == u"image";
}

bool isPictureSource(QStringView qualifiedName, QStringView value)
{
    const QStringView name = localAttributeName(qualifiedName);
    return (name == u"src" || name == u"href") && value.startsWith(QLatin1String("data:image/"));
}

bool isXmlWhitespace(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r'; });
}

// Feeds the document to `reader` a slice at a time, so the reader holds no second copy of
// the whole beside the caller's, up to its root's end tag: an incremental reader cannot
// know the input has ended, the root's end tag tells. `token` sees every token up to that
// end tag and answers false to stop; `sliceRead` runs after each slice. True when
// nothing but whitespace follows the root's end tag.
template <typename Token, typename SliceRead>
bool readSlices(const QString& entryName, const QByteArray& bytes, QXmlStreamReader& reader, Token&& token,
                SliceRead&& sliceRead)
{
    ChunkDecoder decoder;
    int depth = 0;
    bool complete = false;
    bool stopped = false;
    bool cleanEnd = false;
    QString slice;
    qint64 sliceStart = 0;
    qint64 added = 0;
    auto pump = [&]() {
        while (!complete && !stopped) {
            const auto type = reader.readNext();
            if (reader.hasError()) {
                if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                    return;
                }
                throw XmlFormatError(reader.errorString(), entryName, reader.characterOffset());
            }
            if (type == QXmlStreamReader::StartElement) {
                ++depth;
            } else if (type == QXmlStreamReader::EndElement && --depth == 0) {
                complete = true;
                cleanEnd = isXmlWhitespace(QStringView(slice).sliced(
                    std::clamp<qint64>(reader.characterOffset() - sliceStart, 0, slice.size())));
            }
            stopped = !token(type);
        }
    };
    auto feed = [&](QString text) {
        sliceStart = added;
        added += text.size();
        slice = std::move(text);
        reader.addData(slice);
    };
    qsizetype done = 0;
    for (; done < bytes.size() && !complete && !stopped; done += kChunk) {
        feed(decoder.feed(QByteArray::fromRawData(bytes.constData() + done, std::min(kChunk, bytes.size() - done))));
        pump();
        sliceRead();
    }
    if (stopped) {
        return false;
    }
    const bool unread = done < bytes.size();
    const QString rest = decoder.finish();
    if (!complete) {
        feed(rest);
        pump();
    } else {
        cleanEnd = cleanEnd && isXmlWhitespace(rest);
    }
    if (!complete) {
        throw XmlFormatError(reader.hasError() ? reader.errorString() : QStringLiteral("Premature end of document"),
                             entryName);
    }
    return cleanEnd && !unread;
}

// True when the document has no picture to move and its rewrite would give back what it
// is, so the caller may take its bytes as they are.
bool keepsItsBytes(const QString& entryName, const QByteArray& bytes)
{
    // What the rewrite would change beyond its pictures: UTF-16 becomes UTF-8, carriage
    // returns (even those written as references) are written as they are, where the
    // parser then takes another way, and anything after the root element is cut off.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.contains('\r')) {
        return false;
    }
    EntityResolver resolver;
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    reader.setEntityResolver(&resolver);
    bool changed = false;
    const bool cleanEnd = readSlices(
        entryName, bytes, reader,
        [&](QXmlStreamReader::TokenType type) {
            if (type == QXmlStreamReader::Characters) {
                changed = reader.text().contains(u'\r');
            } else if (type == QXmlStreamReader::StartElement) {
                const bool picture = isPicture(reader);
                // Read through a const list: a loop over the reader's shared copy would detach it.
                const QXmlStreamAttributes attributes = reader.attributes();
                changed = std::any_of(attributes.begin(), attributes.end(), [&](const QXmlStreamAttribute& attribute) {
                    return attribute.value().contains(u'\r')
                           || (picture && isPictureSource(attribute.qualifiedName(), attribute.value()));
                });
            }
            return !changed;
        },
        [] {});
    return !changed && cleanEnd;
}

} // namespace

QByteArrayList EpubInlineImageCache::readDocument(const QString& entryName, const QByteArray& bytes)
{
    // A document read again gets the virtual paths of its first reading, so nothing but
    // those paths is kept between reads: the rewritten bytes go to the caller only.
    const auto earlier = documentImages_.constFind(entryName);
    const bool again = earlier != documentImages_.cend();
    // Most documents have no picture to move: read once to be sure, they go back as they
    // came, with no folder made and nothing written.
    if (!again && keepsItsBytes(entryName, bytes)) {
        QByteArrayList pieces;
        for (qsizetype done = 0; done < bytes.size(); done += kChunk) {
            pieces.append(bytes.mid(done, kChunk));
        }
        return pieces;
    }
    DocumentImages mine;
    std::optional<QTemporaryDir> chapter;
    if (!again) {
        // Errors name the book's entry, never the temporary folder behind it.
        if (!root_) {
            try {
                root_.emplace(TempDirectory::create(QStringLiteral("tarvo_epub_inline_")));
            } catch (const FileSystemError& error) {
                throw FileSystemError(error.message(), entryName, error.osError());
            }
        }
        chapter.emplace(root_->path() + QStringLiteral("/chapter_XXXXXX"));
        if (!chapter->isValid()) {
            throw FileSystemError(QStringLiteral("Cannot create a folder"), entryName, chapter->errorString());
        }
        mine.folder = chapter->path();
    }
    qsizetype pictures = 0;

    EntityResolver resolver;
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    reader.setEntityResolver(&resolver);
    QString written;
    QXmlStreamWriter writer(&written);
    QByteArrayList output;

    auto flush = [&](bool last) {
        // A high surrogate whose partner has not been written yet waits for the next batch.
        QString ready = written;
        QString keep;
        if (!last && !ready.isEmpty() && ready.back().isHighSurrogate()) {
            keep = ready.back();
            ready.chop(1);
        }
        if (!ready.isEmpty()) {
            // The encoder reserves three bytes per character.
            QByteArray piece = ready.toUtf8();
            piece.squeeze();
            output.append(std::move(piece));
        }
        written = keep;
    };
    auto rewrite = [&](QXmlStreamReader::TokenType token) {
        if (token == QXmlStreamReader::StartElement) {
            const bool picture = isPicture(reader);
            writer.writeStartElement(reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const auto& attribute : attributes) {
                QString value = attribute.value().toString();
                if (picture && isPictureSource(attribute.qualifiedName(), value)) {
                    std::optional<QByteArray> data;
                    try {
                        data = decodeDataUrl(value);
                    } catch (const FormatError&) {
                        // A malformed data URI stays as it was.
                    }
                    if (data && again) {
                        if (pictures >= earlier->size()) {
                            throw FormatError(QStringLiteral("Corrupt EPUB resource"), entryName);
                        }
                        value = QLatin1Char('/') + earlier->at(pictures++);
                    } else if (data) {
                        const QString virtualPath = prefix_ + QString::number(images_.size() + mine.images.size());
                        const QString file = mine.folder + QLatin1Char('/') + QString::number(mine.images.size());
                        QFile out(file);
                        if (!out.open(QIODevice::WriteOnly) || out.write(*data) != data->size()) {
                            throw FileSystemError(QStringLiteral("Cannot write a file"), virtualPath, out.errorString());
                        }
                        mine.images.append({virtualPath, file});
                        value = QLatin1Char('/') + virtualPath;
                    }
                }
                writer.writeAttribute(attribute.qualifiedName().toString(), value);
            }
        } else if (token == QXmlStreamReader::StartDocument) {
            writer.writeStartDocument(reader.documentVersion().isEmpty() ? QStringLiteral("1.0")
                                                                         : reader.documentVersion().toString());
        } else {
            writer.writeCurrentToken(reader);
        }
        return true;
    };
    readSlices(entryName, bytes, reader, rewrite, [&] { flush(false); });
    writer.writeEndDocument();
    flush(true);
    if (!again) {
        chapter->setAutoRemove(false);
        QStringList paths;
        for (const auto& [virtualPath, file] : mine.images) {
            images_.insert(virtualPath, file);
            paths.append(virtualPath);
        }
        documentImages_.insert(entryName, paths);
    }
    return output;
}

QByteArray EpubInlineImageCache::readImage(const QString& path) const
{
    const QString file = images_.value(path);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read a file"), path, in.errorString());
    }
    return in.readAll();
}

QMap<QString, qint64> EpubInlineImageCache::imageSizes() const
{
    QMap<QString, qint64> sizes;
    for (auto it = images_.cbegin(); it != images_.cend(); ++it) {
        sizes.insert(it.key(), QFileInfo(it.value()).size());
    }
    return sizes;
}

void EpubInlineImageCache::close()
{
    documentImages_.clear();
    images_.clear();
    root_.reset();
}
