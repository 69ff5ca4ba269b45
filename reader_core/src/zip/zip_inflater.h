#pragma once

#include <QByteArray>

#include <memory>

// Raw deflate (no zlib header) in steps, never producing more than a fixed total: a
// stream that would exceed it fails instead of growing a buffer without limit.
class ZipInflater {
public:
    explicit ZipInflater(qint64 outputLimit);
    ZipInflater(const ZipInflater&) = delete;
    ZipInflater& operator=(const ZipInflater&) = delete;
    ~ZipInflater();

    // Inflates one piece of compressed input; ZipEntryError on a broken stream or output
    // beyond the limit.
    QByteArray feed(const QByteArray& input);
    // The same in bounded pieces: push one piece of input, then take its output, at most
    // maxBytes at a time, until take gives nothing. A small piece of a well-compressed
    // stream can inflate to megabytes, which then never sit in one buffer.
    void push(const QByteArray& input);
    QByteArray take(qint64 maxBytes);
    bool finished() const { return finished_; }
    qint64 produced() const { return produced_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    qint64 limit_;
    qint64 produced_ = 0;
    bool finished_ = false;
    // The last step filled its buffer, so the inflater may hold more output.
    bool outputPending_ = false;
};
