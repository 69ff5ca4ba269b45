#include "app/service/pdf/pdf_scan_page.h"

#include "app/service/pdf/pdf_image_extractor.h"
#include "app/service/pdf/pdf_xref_reader.h"

#include <QColorSpace>
#include <QList>
#include <QSet>

#include <array>
#include <cmath>

namespace {

using detail::PdfImageExtractor;

bool scanIsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool scanIsDelimiter(char c)
{
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
        return true;
    default:
        return false;
    }
}

// A plain PDF number ("612", "-0.5", ".25"); none for anything else.
std::optional<double> scanNumber(const QByteArray& token)
{
    qsizetype i = token.startsWith('-') || token.startsWith('+') ? 1 : 0;
    int digits = 0;
    int points = 0;
    for (; i < token.size(); ++i) {
        if (token[i] == '.') {
            ++points;
        } else if (token[i] >= '0' && token[i] <= '9') {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || points > 1 || digits > 32) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = token.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The four numbers of a box written in place ("[0 0 612 792]"), lowest corner first.
std::optional<std::array<double, 4>> scanBox(const std::optional<QByteArray>& value)
{
    if (!value || !value->startsWith('[') || !value->endsWith(']')) {
        return std::nullopt;
    }
    const QList<QByteArray> parts = value->mid(1, value->size() - 2).simplified().split(' ');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::array<double, 4> box{};
    for (int k = 0; k < 4; ++k) {
        const std::optional<double> number = scanNumber(parts[k]);
        if (!number) {
            return std::nullopt;
        }
        box[std::size_t(k)] = *number;
    }
    const std::array<double, 4> ordered{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]),
                                        std::max(box[1], box[3])};
    // A page of no area, or past the largest a writer may make (200 inches a side at the
    // default unit), is left to the engine.
    constexpr double kLargest = 14400;
    if (!(ordered[2] - ordered[0] > 0) || !(ordered[3] - ordered[1] > 0) || ordered[2] - ordered[0] > kLargest ||
        ordered[3] - ordered[1] > kLargest) {
        return std::nullopt;
    }
    return ordered;
}

bool scanSame(double a, double b)
{
    // A hundredth of a point: under a tenth of a pixel at any size a reader draws.
    return std::abs(a - b) <= 0.01;
}

// A value that is absent, or one of the plain forms that mean "nothing" ("null", "[]",
// "[null]"); an indirect or any other value is something.
bool scanIsNothing(const std::optional<QByteArray>& value)
{
    if (!value) {
        return true;
    }
    QByteArray text = value->simplified();
    text.replace(' ', QByteArray());
    return text == "null" || text == "[]" || text == "[null]";
}

// The name in place or alone in an array ("/DCTDecode", "[/DCTDecode]").
QByteArray scanSingleName(const std::optional<QByteArray>& value)
{
    if (!value) {
        return {};
    }
    QByteArray text = value->simplified();
    if (text.startsWith('[') && text.endsWith(']')) {
        text = text.mid(1, text.size() - 2).trimmed();
    }
    return text.startsWith('/') && !text.contains(' ') ? text : QByteArray();
}

// A dictionary in place or named by a reference; empty for anything else.
QByteArray scanDictOf(detail::PdfXrefReader& objects, const std::optional<QByteArray>& value)
{
    if (!value) {
        return {};
    }
    if (value->startsWith("<<")) {
        return *value;
    }
    if (const std::optional<qint64> ref = PdfImageExtractor::resolveRef(value)) {
        return objects.dict(*ref);
    }
    return {};
}

// The colour components the picture's colour space gives it, when it is grey, RGB or an
// sRGB profile; 0 for anything else.
int scanComponents(detail::PdfXrefReader& objects, const std::optional<QByteArray>& value)
{
    const QByteArray name = scanSingleName(value);
    if (name == "/DeviceRGB") {
        return 3;
    }
    if (name == "/DeviceGray") {
        return 1;
    }
    // [/ICCBased 7 0 R]: the profile's stream names its components.
    if (!value || !value->startsWith('[')) {
        return 0;
    }
    const QByteArray inside = value->mid(1, value->size() - 2).simplified();
    if (!inside.startsWith("/ICCBased ")) {
        return 0;
    }
    const std::optional<qint64> profile = PdfImageExtractor::resolveRef(inside.mid(10));
    if (!profile) {
        return 0;
    }
    const std::optional<detail::PdfXrefReader::StreamPlace> place = objects.streamPlace(*profile, PdfScanPage::kMaxProfileBytes);
    const std::optional<qint64> count = place ? PdfImageExtractor::topLevelInt(place->dict, QByteArrayLiteral("/N")) : std::nullopt;
    // A grey profile maps grey through its own curve, which this build cannot read: the
    // engine draws it. An RGB one is the plain picture only when it is sRGB.
    if (count != 3) {
        return 0;
    }
    const std::optional<QByteArray> bytes = objects.streamData(*profile, PdfScanPage::kMaxProfileBytes);
    if (!bytes) {
        return 0;
    }
    const QColorSpace space = QColorSpace::fromIccProfile(*bytes);
    return space.isValid() && space == QColorSpace(QColorSpace::SRgb) ? 3 : 0;
}

// What a page takes from the nodes above it when it does not say it itself.
struct ScanInherited {
    std::optional<QByteArray> mediaBox;
    std::optional<QByteArray> cropBox;
    std::optional<QByteArray> rotate;
    std::optional<QByteArray> resources;
};

std::optional<ScanInherited> scanInherited(detail::PdfXrefReader& objects, const QByteArray& pageDict)
{
    ScanInherited found;
    QByteArray dict = pageDict;
    QSet<qint64> met;
    for (int level = 0; level <= PdfScanPage::kMaxInheritedLevels; ++level) {
        const auto take = [&dict](std::optional<QByteArray>& slot, const char* key) {
            if (!slot) {
                slot = PdfImageExtractor::topLevelVal(dict, QByteArray(key));
            }
        };
        take(found.mediaBox, "/MediaBox");
        take(found.cropBox, "/CropBox");
        take(found.rotate, "/Rotate");
        take(found.resources, "/Resources");
        const std::optional<QByteArray> parentValue = PdfImageExtractor::topLevelVal(dict, QByteArrayLiteral("/Parent"));
        if (!parentValue) {
            return found;
        }
        const std::optional<qint64> parent = PdfImageExtractor::resolveRef(parentValue);
        if (!parent || met.contains(*parent)) {
            return std::nullopt;
        }
        met.insert(*parent);
        dict = objects.dict(*parent);
        if (dict.isEmpty()) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PdfScanPage::Placement> PdfScanPage::placement(const QByteArray& content)
{
    QList<QByteArray> tokens;
    qsizetype i = 0;
    while (i < content.size()) {
        if (scanIsSpace(content[i])) {
            ++i;
            continue;
        }
        // Eleven tokens at most: a comment, a string or anything more is other content.
        if (tokens.size() == 11 || (scanIsDelimiter(content[i]) && content[i] != '/')) {
            return std::nullopt;
        }
        qsizetype j = i + 1;
        while (j < content.size() && !scanIsSpace(content[j]) && !scanIsDelimiter(content[j])) {
            ++j;
        }
        tokens.append(content.mid(i, j - i));
        i = j;
    }
    const bool saved = !tokens.isEmpty() && tokens.front() == "q";
    if (saved) {
        if (tokens.back() != "Q") {
            return std::nullopt;
        }
        tokens.removeFirst();
        tokens.removeLast();
    }
    if (tokens.size() != 9 || tokens[6] != "cm" || tokens[8] != "Do" || !tokens[7].startsWith('/') || tokens[7].size() < 2) {
        return std::nullopt;
    }
    Placement placed;
    for (int k = 0; k < 6; ++k) {
        const std::optional<double> number = scanNumber(tokens[k]);
        if (!number) {
            return std::nullopt;
        }
        placed.matrix[k] = *number;
    }
    // Names with escapes (#20) are spelt otherwise in the resources: left to the engine.
    for (qsizetype k = 1; k < tokens[7].size(); ++k) {
        const char c = tokens[7][k];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-')) {
            return std::nullopt;
        }
    }
    placed.name = tokens[7];
    return placed;
}

namespace {

// A page laid out as a scan as far as its own objects say: one picture's name placed over
// its whole box. The picture is not read.
struct ScanLayout {
    std::optional<QByteArray> resources;
    QByteArray name;
    QSizeF pageSize;
};

std::optional<ScanLayout> scanLayout(detail::PdfXrefReader& objects, qint64 page)
{
    if (objects.encrypted() || objects.readFailed()) {
        return std::nullopt;
    }
    const QByteArray pageDict = objects.dict(page);
    if (pageDict.isEmpty() || !PdfImageExtractor::hasType(pageDict, QByteArrayLiteral("Page"), true) ||
        PdfImageExtractor::topLevelVal(pageDict, QByteArrayLiteral("/Kids"))) {
        return std::nullopt;
    }
    // Annotations draw over the page, a user unit scales it.
    if (!scanIsNothing(PdfImageExtractor::topLevelVal(pageDict, QByteArrayLiteral("/Annots"))) ||
        PdfImageExtractor::topLevelVal(pageDict, QByteArrayLiteral("/UserUnit"))) {
        return std::nullopt;
    }
    const std::optional<ScanInherited> inherited = scanInherited(objects, pageDict);
    if (!inherited) {
        return std::nullopt;
    }
    // A turned page is drawn turned by the engine.
    if (inherited->rotate) {
        bool plain = false;
        const qint64 turn = inherited->rotate->trimmed().toLongLong(&plain);
        if (!plain || turn % 360 != 0) {
            return std::nullopt;
        }
    }
    const std::optional<std::array<double, 4>> box = scanBox(inherited->mediaBox);
    if (!box) {
        return std::nullopt;
    }
    // A crop box other than the media box shows part of the picture.
    if (inherited->cropBox) {
        const std::optional<std::array<double, 4>> crop = scanBox(inherited->cropBox);
        if (!crop) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            if (!scanSame((*crop)[k], (*box)[k])) {
                return std::nullopt;
            }
        }
    }

    // One content stream, "[q] W 0 0 H X Y cm /Name Do [Q]", that fills the box.
    std::optional<QByteArray> contentsValue = PdfImageExtractor::topLevelVal(pageDict, QByteArrayLiteral("/Contents"));
    if (contentsValue && contentsValue->startsWith('[') && contentsValue->endsWith(']')) {
        contentsValue = contentsValue->mid(1, contentsValue->size() - 2).trimmed();
    }
    const std::optional<qint64> contents = PdfImageExtractor::resolveRef(contentsValue);
    const std::optional<QByteArray> content = contents ? objects.streamData(*contents, PdfScanPage::kMaxContentBytes) : std::nullopt;
    const std::optional<PdfScanPage::Placement> placed = content ? PdfScanPage::placement(*content) : std::nullopt;
    if (!placed) {
        return std::nullopt;
    }
    const double* m = placed->matrix;
    if (m[1] != 0 || m[2] != 0 || !scanSame(m[0], (*box)[2] - (*box)[0]) || !scanSame(m[3], (*box)[3] - (*box)[1]) ||
        !scanSame(m[4], (*box)[0]) || !scanSame(m[5], (*box)[1])) {
        return std::nullopt;
    }

    ScanLayout layout;
    layout.resources = inherited->resources;
    layout.name = placed->name;
    // As the engine measures a page: its box's sides, in single precision.
    layout.pageSize = QSizeF(float(std::abs((*box)[2] - (*box)[0])), float(std::abs((*box)[3] - (*box)[1])));
    return layout;
}

} // namespace

std::optional<QSizeF> PdfScanPage::laidOutAsScan(detail::PdfXrefReader& objects, qint64 page)
{
    const std::optional<ScanLayout> layout = scanLayout(objects, page);
    if (!layout || layout->pageSize.isEmpty()) {
        return std::nullopt;
    }
    return layout->pageSize;
}

std::optional<PdfScanPicture> PdfScanPage::find(detail::PdfXrefReader& objects, qint64 page)
{
    const std::optional<ScanLayout> layout = scanLayout(objects, page);
    if (!layout) {
        return std::nullopt;
    }
    // The picture the name stands for.
    const QByteArray resources = scanDictOf(objects, layout->resources);
    const QByteArray pictures = scanDictOf(objects, PdfImageExtractor::topLevelVal(resources, QByteArrayLiteral("/XObject")));
    const std::optional<qint64> picture = PdfImageExtractor::resolveRef(PdfImageExtractor::topLevelVal(pictures, layout->name));
    if (!picture) {
        return std::nullopt;
    }
    const std::optional<detail::PdfXrefReader::StreamPlace> place = objects.streamPlace(*picture, kMaxPictureBytes);
    if (!place || place->data.length == 0) {
        return std::nullopt;
    }
    const QByteArray& dict = place->dict;
    const auto value = [&dict](const char* key) { return PdfImageExtractor::topLevelVal(dict, QByteArray(key)); };
    const QByteArray type = scanSingleName(value("/Type"));
    if (scanSingleName(value("/Subtype")) != "/Image" || (!type.isEmpty() && type != "/XObject") ||
        scanSingleName(value("/Filter")) != "/DCTDecode" || !scanIsNothing(value("/DecodeParms"))) {
        return std::nullopt;
    }
    // Masks, decode arrays, optional content and alternates change what is drawn.
    for (const char* key : {"/SMask", "/Mask", "/Decode", "/OC", "/Alternates", "/SMaskInData"}) {
        if (value(key)) {
            return std::nullopt;
        }
    }
    if (const std::optional<QByteArray> mask = value("/ImageMask"); mask && mask->trimmed() != "false") {
        return std::nullopt;
    }
    const std::optional<qint64> width = PdfImageExtractor::topLevelInt(dict, QByteArrayLiteral("/Width"));
    const std::optional<qint64> height = PdfImageExtractor::topLevelInt(dict, QByteArrayLiteral("/Height"));
    const std::optional<qint64> bits = PdfImageExtractor::topLevelInt(dict, QByteArrayLiteral("/BitsPerComponent"));
    // A JPEG is at most 65,535 pixels a side.
    if (!width || !height || *width < 1 || *height < 1 || *width > 65535 || *height > 65535 || !bits || *bits != 8) {
        return std::nullopt;
    }
    const int components = scanComponents(objects, value("/ColorSpace"));
    if (components == 0) {
        return std::nullopt;
    }
    PdfScanPicture found;
    found.data = place->data;
    found.width = int(*width);
    found.height = int(*height);
    found.components = components;
    return found;
}
