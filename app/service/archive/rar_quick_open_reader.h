#pragma once

#include <QByteArray>
#include <QMap>

namespace detail {
class RarCachedSource;
}

// The file and service headers copied into a RAR 5 quick-open record, keyed by the archive
// offset of the real header. Anything off the published layout gives an empty map (the archive
// is then walked the slow way); only a failed read of the archive itself is thrown.
QMap<qint64, QByteArray> readRarQuickOpenHeaders(detail::RarCachedSource& source);
