#pragma once

#include "reader_core/src/txt/txt_decoder.h"

#include <QString>

#include <algorithm>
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

    // Whether lines carry unitBytes: the indexer needs only line starts and texts. A
    // skipped line's text shares the splitter's buffer (its capacity with it): a sink
    // that keeps text should keep a squeezed copy.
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

    // Runs of common characters written straight into the line (see TxtDecoder::add):
    // only when lines skip unitBytes and no CR waits, never past the cut length.
    char16_t* runBuffer(qsizetype* room);
    void runWritten(qsizetype units, qint64 endByte)
    {
        length_ += units;
        contentEnd_ = endByte;
    }

private:
    TxtLine takeLine(qint64 endByte, bool continuesNext);
    // Once per character: kept inline in the decoding loop.
    [[gnu::always_inline]] inline void append(const TxtScalar& scalar);

    // Makes room for at least `needed` units in all.
    void grow(qsizetype needed);

    int maxCodeUnits_;
    bool recordUnits_;
    // The line so far, written through buffer_ into text_, whose size is the room. A
    // finished line shares text_ and leaves room_ at 0, so the next character takes the
    // buffer back: with no copy when the sink let go of the line.
    QString text_;
    char16_t* buffer_ = nullptr;
    qsizetype room_ = 0;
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
    if (length_ + 2 > room_) [[unlikely]] {
        grow(length_ + 2);
    }
    if (scalar.codePoint > 0xFFFF) {
        buffer_[length_++] = QChar::highSurrogate(scalar.codePoint);
        buffer_[length_++] = QChar::lowSurrogate(scalar.codePoint);
        if (recordUnits_) {
            units_.push_back(static_cast<quint64>(scalar.startByte));
            units_.push_back(static_cast<quint64>(scalar.startByte));
        }
    } else {
        buffer_[length_++] = static_cast<char16_t>(scalar.codePoint);
        if (recordUnits_) {
            units_.push_back(static_cast<quint64>(scalar.startByte));
        }
    }
    contentEnd_ = scalar.endByte;
}

inline char16_t* TxtLineSplitter::runBuffer(qsizetype* room)
{
    if (recordUnits_ || pendingCr_) {
        return nullptr;
    }
    if (room_ - length_ < 64 && room_ < maxCodeUnits_) {
        grow(std::min<qsizetype>(length_ + 64, maxCodeUnits_));
    }
    *room = std::min<qsizetype>(room_, maxCodeUnits_) - length_;
    return *room > 0 ? buffer_ + length_ : nullptr;
}

// Decodes bytes and splits them into lines in one pass. Returns false when the line
// sink stopped early.
template <typename LineSink>
bool decodeLines(TxtDecoder& decoder, TxtLineSplitter& splitter, QByteArrayView bytes, bool isLast, LineSink&& sink)
{
    struct Feed {
        TxtLineSplitter& splitter;
        LineSink& lines;
        bool going = true;

        bool operator()(const TxtScalar& scalar)
        {
            going = splitter.push(scalar, lines);
            return going;
        }
        char16_t* runBuffer(qsizetype* room) { return splitter.runBuffer(room); }
        void runWritten(qsizetype units, qint64 endByte) { splitter.runWritten(units, endByte); }
    };
    Feed feed{splitter, sink};
    decoder.add(bytes, isLast, feed);
    bool going = feed.going;
    if (going && isLast) {
        going = splitter.finish(sink);
    }
    return going;
}
