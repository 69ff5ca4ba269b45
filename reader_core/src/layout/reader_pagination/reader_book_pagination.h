#pragma once

#include <QString>

#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

enum class ReaderPaginationPhase { idle, calculating, ready, failed };

QString toString(ReaderPaginationPhase phase);

// Page spans per section index: how many reader columns each layout page takes.
using ReaderPageSpanMap = std::map<int, std::vector<int>>;

// Whole-book page numbering, published by the session as one immutable value.
class ReaderBookPagination {
public:
    ReaderBookPagination() = default;

    static ReaderBookPagination idle() { return {}; }
    static ReaderBookPagination calculating(int completedSections, int totalSections);
    ReaderBookPagination failedWith(std::exception_ptr error) const;
    // Numbers the spans. The seamless rule lets one-column pages of consecutive sections
    // share a book page; a column count of 0 is an ArgumentError.
    static ReaderBookPagination complete(const ReaderPageSpanMap& spans, int columns, bool seamless);

    ReaderPaginationPhase phase() const { return phase_; }
    int completedSections() const { return completedSections_; }
    int totalSections() const { return totalSections_; }
    std::optional<int> totalPages() const { return totalPages_; }
    std::exception_ptr error() const { return error_; }
    const std::map<int, std::vector<int>>& pageNumbers() const { return pageNumbers_; }

    std::optional<int> pageFor(int section, int page) const;
    // Book pages from this one to the end of its section, this one included.
    std::optional<int> remainingPagesFor(int section, int page) const;
    // StateError while not ready, RangeError naming "page" outside 1..total.
    std::pair<int, int> positionForPage(int bookPage) const;

private:
    ReaderPaginationPhase phase_ = ReaderPaginationPhase::idle;
    int completedSections_ = 0;
    int totalSections_ = 0;
    std::optional<int> totalPages_;
    std::exception_ptr error_;
    std::map<int, std::vector<int>> pageNumbers_;
};
