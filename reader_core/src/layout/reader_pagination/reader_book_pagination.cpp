/*
 * Turns the column spans of each section's pages into book-wide page numbers and answers lookups
 * in both directions. Each factory builds a new record for one phase; only complete() fills the
 * number table, so on a calculating or failed record pageFor() finds nothing and positionForPage()
 * throws. A zero in the table marks a page without a number.
 */
#include "reader_core/src/layout/reader_pagination/reader_book_pagination.h"

#include "platform/tarvo_error.h"

QString toString(ReaderPaginationPhase phase)
{
    switch (phase) {
    case ReaderPaginationPhase::idle:
        return QStringLiteral("ReaderPaginationPhase.idle");
    case ReaderPaginationPhase::calculating:
        return QStringLiteral("ReaderPaginationPhase.calculating");
    case ReaderPaginationPhase::ready:
        return QStringLiteral("ReaderPaginationPhase.ready");
    case ReaderPaginationPhase::failed:
        return QStringLiteral("ReaderPaginationPhase.failed");
    }
    return {};
}

ReaderBookPagination ReaderBookPagination::calculating(int completedSections, int totalSections)
{
    ReaderBookPagination record;
    record.phase_ = ReaderPaginationPhase::calculating;
    record.completedSections_ = completedSections;
    record.totalSections_ = totalSections;
    return record;
}

// Carries over the progress counts but not the page numbers, so a failed record has none to look
// up.
ReaderBookPagination ReaderBookPagination::failedWith(std::exception_ptr error) const
{
    ReaderBookPagination record;
    record.phase_ = ReaderPaginationPhase::failed;
    record.completedSections_ = completedSections_;
    record.totalSections_ = totalSections_;
    record.error_ = std::move(error);
    return record;
}

// Seamless mode lets sections share a book page: with 2 columns, spans [1] and then [1, 2] are
// numbered [1] and [1, 2], since the second section starts in the free column; otherwise they give
// [1] and [2, 3].
ReaderBookPagination ReaderBookPagination::complete(const ReaderPageSpanMap& spans, int columns, bool seamless)
{
    if (columns <= 0) {
        throw ArgumentError(QStringLiteral("Column count must be positive"));
    }
    ReaderBookPagination record;
    int counter = 0;
    int column = 0;
    for (const auto& [section, list] : spans) {
        if (!seamless) {
            column = 0;
        }
        std::vector<int> numbers;
        numbers.reserve(list.size());
        for (int span : list) {
            if (span == 0) {
                numbers.push_back(0);
                continue;
            }
            // A page that spans all columns, or one that starts at column 0, opens a new number;
            // any other seamless page shares the current one.
            if (!seamless || span == columns || column == 0) {
                column = 0;
                ++counter;
            }
            numbers.push_back(counter);
            // The second modulo keeps the column within 0 to columns - 1 even for a negative sum.
            column = ((column + span) % columns + columns) % columns;
        }
        record.pageNumbers_.emplace(section, std::move(numbers));
    }
    record.phase_ = ReaderPaginationPhase::ready;
    record.totalPages_ = counter;
    record.completedSections_ = int(spans.size());
    record.totalSections_ = int(spans.size());
    return record;
}

std::optional<int> ReaderBookPagination::pageFor(int section, int page) const
{
    auto found = pageNumbers_.find(section);
    if (found == pageNumbers_.end() || page < 0 || page >= int(found->second.size())) {
        return std::nullopt;
    }
    int number = found->second[size_t(page)];
    return number == 0 ? std::nullopt : std::optional<int>(number);
}

// Counts the given page too: in [1, 2, 0, 3] page 1 gives 3 - 2 + 1 = 2. Unnumbered pages at the
// section's end are skipped.
std::optional<int> ReaderBookPagination::remainingPagesFor(int section, int page) const
{
    std::optional<int> number = pageFor(section, page);
    if (!number) {
        return std::nullopt;
    }
    const std::vector<int>& list = pageNumbers_.at(section);
    int last = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it != 0) {
            last = *it;
            break;
        }
    }
    return last - *number + 1;
}

std::pair<int, int> ReaderBookPagination::positionForPage(int bookPage) const
{
    if (phase_ != ReaderPaginationPhase::ready || !totalPages_) {
        throw StateError(QStringLiteral("Book pagination is not complete"));
    }
    if (bookPage < 1 || bookPage > *totalPages_) {
        throw RangeError(QStringLiteral("page must be between 1 and %1").arg(*totalPages_));
    }
    // When pages share a number, the first match in map order wins, which is the page that opened
    // it.
    for (const auto& [section, list] : pageNumbers_) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == bookPage) {
                return {section, int(i)};
            }
        }
    }
    throw StateError(QStringLiteral("No position for book page %1").arg(bookPage));
}
