#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace detail {

// The values of the "href" attributes (any prefix) of "image" elements that are not data
// URLs yet, in document order. The XML parser's error as a FormatError.
QStringList svgImageReferences(const QString& markup, const QString& source);

// The markup written back as XML with a lower-case "viewbox" of an "svg" element turned
// into "viewBox" and the references of `svgImageReferences` replaced, in the same order,
// by `replacements`. The document type is left out: its internal entities are already
// expanded, and nothing external ever reaches the renderer.
QString rewriteSvg(const QString& markup, const QStringList& replacements, const QString& source);

// The type of image bytes by their first bytes: JPEG, PNG, GIF, WebP, SVG, else
// "application/octet-stream".
QString imageMimeType(const QByteArray& bytes);

// Whether the first 256 bytes, read leniently as UTF-8, hold "<svg".
bool looksLikeSvg(const QByteArray& bytes);

} // namespace detail
