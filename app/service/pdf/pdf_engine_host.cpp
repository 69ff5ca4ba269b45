#include "app/service/pdf/pdf_engine_host.h"

#include "app/service/pdf/pdf_engine_white_pass.h"
#include "app/service/pdf/pdf_engine_wire.h"
#include "app/service/pdf/pdf_pixel_loan.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QIODevice>
#include <QModelIndex>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QSizeF>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>


using PdfEngineWire::Kind;

namespace {

// A page-sized buffer the app shares with this process: renders land in it.
struct HostSharedPage {
    uchar* pixels = nullptr;
    qsizetype size = 0;
};

using HostSharedPages = std::map<quint64, HostSharedPage>;

void hostForget(HostSharedPages& pages, quint64 id)
{
    auto found = pages.find(id);
    if (found != pages.end()) {
        ::munmap(found->second.pixels, size_t(found->second.size));
        pages.erase(found);
    }
}

struct HostDocument {
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<QPdfDocument> document;
};

// What a request could not do, as the app shows it; `engine` when Qt PDF refused the file.
struct HostRequestFailed {
    QString message;
    bool engine = false;
    bool passwordRefused = false;
    bool endsProcess = false; // answered, then the process ends
};

QString hostEngineErrorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("PDF file not found");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("Invalid PDF file format");
    case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("Incorrect PDF password");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("Unsupported PDF security scheme");
    case QPdfDocument::Error::DataNotYetAvailable:
        return QStringLiteral("PDF data not available");
    default:
        return QStringLiteral("Unable to open PDF document");
    }
}

// A remote document's bytes, asked of the app one read at a time. A read answers the whole
// length or fails: the engine recovers silently from short reads and would draw a broken page.
class HostRemoteDevice : public QIODevice {
public:
    HostRemoteDevice(int socket, qint64 size) : socket_(socket), size_(std::max<qint64>(0, size)) {}

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 position = pos();
        if (position >= size_ || maxSize <= 0) {
            return position >= size_ ? -1 : 0;
        }
        const qint64 length = std::min(maxSize, size_ - position);
        QByteArray ask;
        QDataStream out(&ask, QIODevice::WriteOnly);
        out << position << length;
        if (!PdfEngineWire::send(socket_, Kind::read, ask)) {
            return -1;
        }
        const std::optional<PdfEngineWire::Frame> answer = PdfEngineWire::receive(socket_);
        if (!answer || answer->kind != Kind::data || answer->payload.size() != length) {
            return -1;
        }
        std::memcpy(data, answer->payload.constData(), static_cast<size_t>(length));
        return length;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int socket_;
    qint64 size_;
};

QPdfDocument& hostDocumentOf(std::map<quint64, HostDocument>& documents, quint64 id)
{
    auto found = documents.find(id);
    if (found == documents.end()) {
        throw HostRequestFailed{QStringLiteral("PDF document is closed")};
    }
    return *found->second.document;
}

QByteArray hostOpen(QDataStream& in, int socket, std::map<quint64, HostDocument>& documents)
{
    quint64 id = 0;
    QString path;
    qint64 size = 0;
    bool hasPassword = false;
    QString password;
    bool loadAllPageRecords = false;
    in >> id >> path >> size >> hasPassword >> password >> loadAllPageRecords;
    HostDocument opened;
    opened.document = std::make_unique<QPdfDocument>();
    if (hasPassword) {
        opened.document->setPassword(password);
    }
    if (path.isEmpty()) {
        opened.device = std::make_unique<HostRemoteDevice>(socket, size);
        opened.device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        opened.document->load(opened.device.get());
    } else {
        opened.document->load(path);
    }
    if (opened.document->status() != QPdfDocument::Status::Ready) {
        const QPdfDocument::Error error = opened.document->error();
        throw HostRequestFailed{hostEngineErrorText(error), true, error == QPdfDocument::Error::IncorrectPassword};
    }
    const int pageCount = std::max(0, opened.document->pageCount());
    const int records = loadAllPageRecords ? pageCount : std::min(1, pageCount);
    QList<QSizeF> sizes;
    sizes.reserve(records);
    for (int page = 0; page < records; ++page) {
        sizes.append(opened.document->pagePointSize(page));
    }
    documents.insert_or_assign(id, std::move(opened));
    QByteArray answer;
    QDataStream out(&answer, QIODevice::WriteOnly);
    out << qint32(pageCount) << sizes;
    return answer;
}

QByteArray hostPageRecords(QDataStream& in, std::map<quint64, HostDocument>& documents)
{
    quint64 id = 0;
    qint32 first = 0;
    qint32 last = 0;
    qint64 budget = 0;
    in >> id >> first >> last >> budget;
    QPdfDocument& pdf = hostDocumentOf(documents, id);
    QList<QSizeF> sizes;
    QElapsedTimer clock;
    clock.start();
    const int end = std::min(last, pdf.pageCount() - 1);
    for (int page = std::max(0, first); page <= end; ++page) {
        sizes.append(pdf.pagePointSize(page));
        if (clock.elapsed() >= budget) {
            break;
        }
    }
    QByteArray answer;
    QDataStream out(&answer, QIODevice::WriteOnly);
    out << sizes;
    return answer;
}

// The outline as a flat list in visiting order, each entry with its parent's place (-1 for
// a root), so that neither side recurses on a hostile outline's depth.
QByteArray hostOutline(QDataStream& in, std::map<quint64, HostDocument>& documents)
{
    quint64 id = 0;
    qint32 maxNodes = 0;
    in >> id >> maxNodes;
    QPdfDocument& pdf = hostDocumentOf(documents, id);
    QPdfBookmarkModel model;
    model.setDocument(&pdf);
    struct Entry {
        qint32 parent;
        QString title;
        qint32 destination;
    };
    std::vector<Entry> entries;
    struct Frame {
        QModelIndex index;
        qint32 entry;
    };
    std::vector<Frame> stack{{QModelIndex(), -1}};
    while (!stack.empty() && qint32(entries.size()) < maxNodes) {
        const Frame frame = stack.back();
        stack.pop_back();
        const int rows = model.rowCount(frame.index);
        const qint32 firstChild = qint32(entries.size());
        for (int row = 0; row < rows && qint32(entries.size()) < maxNodes; ++row) {
            const QModelIndex index = model.index(row, 0, frame.index);
            bool ok = false;
            const int page = model.data(index, static_cast<int>(QPdfBookmarkModel::Role::Page)).toInt(&ok);
            entries.push_back({frame.entry, model.data(index, static_cast<int>(QPdfBookmarkModel::Role::Title)).toString(),
                               ok && page >= 0 ? page + 1 : -1});
        }
        // Children of the later rows first, so that the earlier ones come out first.
        for (qint32 child = qint32(entries.size()) - 1; child >= firstChild; --child) {
            const QModelIndex index = model.index(child - firstChild, 0, frame.index);
            if (model.rowCount(index) > 0) {
                stack.push_back({index, child});
            }
        }
    }
    model.setDocument(nullptr);
    QByteArray answer;
    QDataStream out(&answer, QIODevice::WriteOnly);
    out << qint32(entries.size());
    for (const Entry& entry : entries) {
        out << entry.parent << entry.title << entry.destination;
    }
    return answer;
}

// The page is drawn, laid on white and copied into the shared page the app named (sent
// along the first time); the answer says its shape.
QByteArray hostRender(QDataStream& in, int descriptor, std::map<quint64, HostDocument>& documents, HostSharedPages& pages,
                      PdfPixelLoan* lender)
{
    quint64 id = 0;
    qint32 page = 0;
    QSize scaledSize;
    QRect clip;
    quint64 bufferId = 0;
    qint64 capacity = 0;
    QList<quint64> forget;
    in >> id >> page >> scaledSize >> clip >> bufferId >> capacity >> forget;
    for (const quint64 gone : forget) {
        hostForget(pages, gone);
    }
    if (descriptor >= 0) {
        hostForget(pages, bufferId);
        void* mapped = capacity > 0 ? ::mmap(nullptr, size_t(capacity), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0)
                                    : MAP_FAILED;
        ::close(descriptor);
        if (mapped != MAP_FAILED) {
            pages[bufferId] = HostSharedPage{static_cast<uchar*>(mapped), qsizetype(capacity)};
        }
    }
    QPdfDocument& pdf = hostDocumentOf(documents, id);
    auto target = pages.find(bufferId);
    if (target == pages.end()) {
        throw HostRequestFailed{QStringLiteral("The PDF engine stopped responding")};
    }
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    options.setScaledSize(scaledSize);
    // Qt PDF takes the clip's right and bottom as inclusive and leaves the last column
    // and row transparent; one pixel more on each side covers them.
    options.setScaledClipRect(clip.adjusted(-1, -1, 1, 1));
    uchar* const pixels = target->second.pixels;
    // Qt PDF allocates the image it draws into: the page's memory is lent to that one
    // allocation, so the page is drawn where the app reads it, not copied there.
    const qint64 pageBytes = qint64(std::max(0, clip.width())) * 4 * std::max(0, clip.height());
    PdfPixelLoan* const loan = lender && pageBytes > 0 && pageBytes <= target->second.size ? lender : nullptr;
    if (loan) {
        loan->offer(pixels, size_t(pageBytes));
    }
    QImage drawn = pdf.render(page, clip.size(), options);
    const bool inPlace = loan && !drawn.isNull() && drawn.constBits() == pixels;
    if (loan) {
        loan->withdraw();
        // Something else took the page's memory and may still hold it: the next page
        // would be drawn over it, so this process ends (the app starts another).
        if (loan->lentOut() != nullptr && !inPlace) {
            throw HostRequestFailed{QStringLiteral("The PDF engine stopped responding"), false, false, true};
        }
    }
    QByteArray head(PdfEngineWire::renderAnswerSize, '\0');
    if (drawn.isNull()) {
        return head;
    }
    const qsizetype row = qsizetype(drawn.width()) * 4;
    if (row * drawn.height() > target->second.size) {
        throw HostRequestFailed{QStringLiteral("The PDF engine stopped responding")};
    }
    if (inPlace && drawn.bytesPerLine() == row &&
        (drawn.format() == QImage::Format_ARGB32 || drawn.format() == QImage::Format_ARGB32_Premultiplied)) {
        PdfEngineWhitePass::rows(pixels, row, drawn.width(), drawn.height(), drawn.format() == QImage::Format_ARGB32_Premultiplied);
    } else {
        PdfEngineHost::onWhiteInto(drawn, pixels);
    }
    const quint32 fields[4] = {1, quint32(drawn.width()), quint32(drawn.height()), quint32(row)};
    std::memcpy(head.data(), fields, sizeof fields);
    return head;
}

QImage hostArgb(QImage drawn)
{
    if (drawn.format() != QImage::Format_ARGB32 && drawn.format() != QImage::Format_ARGB32_Premultiplied) {
        drawn = std::move(drawn).convertToFormat(QImage::Format_ARGB32);
    }
    return drawn;
}

} // namespace

void PdfEngineHost::onWhiteInto(const QImage& drawn, uchar* target)
{
    const QImage argb = hostArgb(drawn);
    const bool premultiplied = argb.format() == QImage::Format_ARGB32_Premultiplied;
    const qsizetype row = qsizetype(argb.width()) * 4;
    // Row by row: the copied row is still in the first-level cache when it is laid on
    // white, so the page crosses memory once instead of twice.
    for (int y = 0; y < argb.height(); ++y) {
        uchar* to = target + y * row;
        std::memcpy(to, argb.constScanLine(y), size_t(row));
        PdfEngineWhitePass::rows(to, row, argb.width(), 1, premultiplied);
    }
}

int PdfEngineHost::run(int socket, bool allowHold, PdfPixelLoan* lender)
{
    std::map<quint64, HostDocument> documents;
    HostSharedPages pages;
    int descriptor = -1;
    while (const std::optional<PdfEngineWire::Frame> request = PdfEngineWire::receiveWithDescriptor(socket, descriptor)) {
        QDataStream in(request->payload);
        bool answered = true;
        try {
            switch (request->kind) {
            case Kind::open:
                answered = PdfEngineWire::send(socket, Kind::done, hostOpen(in, socket, documents));
                break;
            case Kind::pageRecords:
                answered = PdfEngineWire::send(socket, Kind::done, hostPageRecords(in, documents));
                break;
            case Kind::render:
                answered = PdfEngineWire::send(socket, Kind::done, hostRender(in, std::exchange(descriptor, -1), documents, pages, lender));
                break;
            case Kind::outline:
                answered = PdfEngineWire::send(socket, Kind::done, hostOutline(in, documents));
                break;
            case Kind::dispose: {
                quint64 id = 0;
                in >> id;
                documents.erase(id);
                answered = PdfEngineWire::send(socket, Kind::done, QByteArray());
                break;
            }
            case Kind::hold:
                if (!allowHold) {
                    return 2;
                }
                for (;;) {
                    ::pause(); // until the app ends this process
                }
            default:
                return 2; // not the app speaking
            }
        } catch (const HostRequestFailed& failed) {
            QByteArray answer;
            QDataStream out(&answer, QIODevice::WriteOnly);
            out << failed.message << failed.engine << failed.passwordRefused;
            answered = PdfEngineWire::send(socket, Kind::failed, answer);
            if (failed.endsProcess) {
                return 3;
            }
        }
        if (descriptor >= 0) {
            ::close(std::exchange(descriptor, -1)); // brought by a request that takes none
        }
        if (!answered) {
            break;
        }
    }
    return 0;
}
