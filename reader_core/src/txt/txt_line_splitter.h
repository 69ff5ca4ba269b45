#pragma once

#include "reader_core/src/txt/txt_decoder.h"

#include <QString>

#include <optional>
#include <vector>

// One line of a TXT file, or one piece of a line cut at the length limit, with the file
// byte offset of every UTF-16 code unit.
struct TxtLine {
    QString text;            // without the terminator
    qint64 startByte = 0;
    qint64 contentEnd = 0;   // where the terminator begins
    qint64 endByte = 0;      // after the terminator; for a cut piece, where the next piece starts
    // text.size() + 1 entries: the byte offset of each code unit (both units of a pair
    // carry their character's), then contentEnd; empty when the splitter skips them.
    std::vector<quint64> unitBytes;
    bool continuesPrevious = false;
    bool continuesNext = false;
};

// Splits decoded characters into lines at CR, LF and CR LF, cutting a line longer than
// maxCodeUnits without ever splitting a character. Fed scalar by scalar, it carries an
// incomplete line (and a pending CR) across chunks.
class TxtLineSplitter {
public:
    static constexpr int kDefaultMaxCodeUnits = 16384;

    // Whether lines carry unitBytes: the indexer needs only line starts and texts.
    enum class UnitBytes { recorded, skipped };

    // Throws ArgumentError when maxCodeUnits is below 2.
    explicit TxtLineSplitter(qint64 startOffset, int maxCodeUnits = kDefaultMaxCodeUnits,
                             UnitBytes unitBytes = UnitBytes::recorded);

    // Calls sink(TxtLine&&) for each finished line; a sink returning false asks to stop
    // (the return value says so; the splitter stays usable).
    template <typename Sink>
    bool push(const TxtScalar& scalar, Sink&& sink);
    // The end of the input: a last line without a terminator, if any.
    template <typename Sink>
    bool finish(Sink&& sink);

    int maxCodeUnits() const { return maxCodeUnits_; }

private:
    TxtLine takeLine(qint64 endByte, bool continuesNext);
    void append(const TxtScalar& scalar);

    void grow();

    int maxCodeUnits_;
    bool recordUnits_;
    // The line so far, in a buffer kept from line to line.
    std::vector<char16_t> text_;
    qsizetype length_ = 0;
    std::vector<quint64> units_;
    qint64 lineStart_;
    qint64 contentEnd_;
    bool continuesPrevious_ = false;
    std::optional<TxtScalar> pendingCr_;
};

template <typename Sink>
bool TxtLineSplitter::push(const TxtScalar& scalar, Sink&& sink)
{
    if (pendingCr_) {
        const TxtScalar cr = *pendingCr_;
        pendingCr_.reset();
        if (scalar.codePoint == U'\n') {
            return sink(takeLine(scalar.endByte, false));
        }
        if (!sink(takeLine(cr.endByte, false))) {
            append(scalar);
            return false;
        }
    }
    if (scalar.codePoint == U'\r') {
        pendingCr_ = scalar;
        return true;
    }
    if (scalar.codePoint == U'\n') {
        return sink(takeLine(scalar.endByte, false));
    }
    const int units = scalar.codePoint > 0xFFFF ? 2 : 1;
    if (length_ + units > maxCodeUnits_) {
        if (!sink(takeLine(scalar.startByte, true))) {
            append(scalar);
            return false;
        }
    }
    append(scalar);
    return true;
}

template <typename Sink>
bool TxtLineSplitter::finish(Sink&& sink)
{
    if (pendingCr_) {
        const TxtScalar cr = *pendingCr_;
        pendingCr_.reset();
        return sink(takeLine(cr.endByte, false));
    }
    if (length_ != 0) {
        return sink(takeLine(contentEnd_, false));
    }
    return true;
}

inline void TxtLineSplitter::append(const TxtScalar& scalar)
{
    if (length_ + 2 > static_cast<qsizetype>(text_.size())) {
        grow();
    }
    if (scalar.codePoint > 0xFFFF) {
        text_[length_++] = QChar::highSurrogate(scalar.codePoint);
        text_[length_++] = QChar::lowSurrogate(scalar.codePoint);
        if (recordUnits_) {
            units_.push_back(static_cast<quint64>(scalar.startByte));
            units_.push_back(static_cast<quint64>(scalar.startByte));
        }
    } else {
        text_[length_++] = static_cast<char16_t>(scalar.codePoint);
        if (recordUnits_) {
            units_.push_back(static_cast<quint64>(scalar.startByte));
        }
    }
    contentEnd_ = scalar.endByte;
}

// Decodes bytes and splits them into lines in one pass. Returns false when the line
// sink stopped early.
template <typename LineSink>
bool decodeLines(TxtDecoder& decoder, TxtLineSplitter& splitter, QByteArrayView bytes, bool isLast, LineSink&& sink)
{
    bool going = true;
    decoder.add(bytes, isLast, [&](const TxtScalar& scalar) {
        going = splitter.push(scalar, sink);
        return going;
    });
    if (going && isLast) {
        going = splitter.finish(sink);
    }
    return going;
}
