#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/css/parsed_reader_css.h"

#include <QHash>
#include <QString>

#include <list>
#include <memory>
#include <utility>

class CssSourceReader;
class ReaderStyleSheet;

namespace detail {

// The parsed files and the shared sheets of one publication. Files are kept for the
// publication's life; sheets by source key, the 24 most recently used.
struct PublicationStyleCache {
    static constexpr int kMaxSheets = 24;

    QHash<QString, SharedFuture<ParsedReaderCssPtr>> resources;
    // Least recently used first.
    std::list<std::pair<QString, SharedFuture<std::shared_ptr<ReaderStyleSheet>>>> sheets;

    // The cache of a publication, made on first use and dropped once the publication is
    // gone.
    static std::shared_ptr<PublicationStyleCache> of(const std::shared_ptr<const void>& publication);
};

} // namespace detail
