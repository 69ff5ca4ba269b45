/*
 * Keeps one block open from blockStart_ and decides at each incoming line whether to close it just
 * before that line. addLine makes the cuts and records headings, finish closes the tail, and the
 * take methods hand over what has piled up and leave the lists empty, so they can be called
 * between lines.
 */
#include "reader_core/src/txt/txt_block_cutter.h"

#include "reader_core/src/txt/txt_white_space.h"

TxtBlockCutter::TxtBlockCutter(qint64 bom, int blockCodeUnits, const TxtRecognitionRules& rules)
    : rules_(rules), blockCodeUnits_(blockCodeUnits), blockStart_(bom)
{
}

void TxtBlockCutter::addLine(const TxtLine& line)
{
    const bool piece = line.continuesPrevious || line.continuesNext;
    std::optional<QString> heading;
    if (!piece) {
        heading = rules_.chapterTitle(line.text);
    }
    bool hasContent = false;
    for (QChar c : line.text) {
        if (!isTxtWhiteSpace(c.unicode())) {
            hasContent = true;
            break;
        }
    }
    const bool likelyContinuation = !piece && previousTrimmedLength_ >= kWrappedLineMinimum && hasContent
        && !isTxtWhiteSpace(line.text.at(0).unicode());
    bool full = count_ >= blockCodeUnits_;
    // With blockCodeUnits_ at 10000, an unindented line after one of 20 or more units postpones
    // the cut while count_ is below 14096; from there on it is made anyway.
    if (full && likelyContinuation && count_ < blockCodeUnits_ + kWrapAllowance) {
        full = false;
    }
    // A heading on the block's very first line must not cut, or an empty block would come before
    // it.
    if (line.startByte > blockStart_ && (heading || full)) {
        blocks_.push_back({blockStart_, line.startByte, continuation_});
        anyBlockClosed_ = true;
        blockStart_ = line.startByte;
        count_ = 0;
        continuation_ = line.continuesPrevious;
    }
    if (heading) {
        // The title may share the line's text, and so the splitter's whole buffer.
        heading->squeeze();
        chapters_.push_back({*heading, line.startByte});
    }
    count_ += line.text.size() + 1;
    qsizetype trimmed = line.text.size();
    while (trimmed > 0 && isTxtWhiteSpace(line.text.at(trimmed - 1).unicode())) {
        --trimmed;
    }
    previousTrimmedLength_ = trimmed;
}

void TxtBlockCutter::finish(qint64 length)
{
    if (blockStart_ < length || !anyBlockClosed_) {
        blocks_.push_back({blockStart_, length, continuation_});
        anyBlockClosed_ = true;
        blockStart_ = length;
    }
}

std::vector<TxtBlockEntry> TxtBlockCutter::takeBlocks()
{
    return std::exchange(blocks_, {});
}

std::vector<TxtChapterEntry> TxtBlockCutter::takeChapters()
{
    return std::exchange(chapters_, {});
}
