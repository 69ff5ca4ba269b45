#pragma once

#include "reader_core/src/txt/txt_block_entry.h"
#include "reader_core/src/txt/txt_line_splitter.h"
#include "reader_core/src/txt/txt_recognition_rules.h"

#include <vector>

// Cuts the lines of a book into blocks of about blockCodeUnits code units, before every
// chapter heading and preferably before a line that starts a paragraph, and collects
// the headings. Fed line by line in file order.
class TxtBlockCutter {
public:
    // Past a full block, a hard-wrapped paragraph may run on by this much before a cut.
    static constexpr int kWrapAllowance = 4096;
    static constexpr int kWrappedLineMinimum = 20;

    TxtBlockCutter(qint64 bom, int blockCodeUnits, const TxtRecognitionRules& rules);

    void addLine(const TxtLine& line);
    // Closes the last block at the file length (always, when no block was ever closed).
    void finish(qint64 length);

    // The entries completed since the last take.
    std::vector<TxtBlockEntry> takeBlocks();
    std::vector<TxtChapterEntry> takeChapters();
    bool hasNewBlocks() const { return !blocks_.empty(); }

private:
    const TxtRecognitionRules& rules_;
    int blockCodeUnits_;
    qint64 blockStart_;
    qint64 count_ = 0;
    bool continuation_ = false;
    qsizetype previousTrimmedLength_ = 0;
    bool anyBlockClosed_ = false;
    std::vector<TxtBlockEntry> blocks_;
    std::vector<TxtChapterEntry> chapters_;
};
