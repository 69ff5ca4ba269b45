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
    // The same onto the end of `out`, inflating straight into its spare capacity: reserve
    // what the whole stream makes and the buffer is never copied or moved.
    void feed(const QByteArray& input, QByteArray& out);
    // The most a raw deflate stream of `compressed` bytes can inflate to (one 258-byte
    // match per two bits, and a little for the last block).
    static qint64 maxInflatedSize(qint64 compressed);
    // Bytes inflated by every inflater in this process so far, for tests that count work.
    static qint64 totalInflated();
    // The same in bounded pieces: push one piece of input, then take its output, at most
    // maxBytes at a time, until take gives nothing. A small piece of a well-compressed
    // stream can inflate to megabytes, which then never sit in one buffer.
    void push(const QByteArray& input);
    QByteArray take(qint64 maxBytes);
    bool finished() const { return finished_; }
    qint64 produced() const { return produced_; }

private:
    // One inflate call into `room` bytes at `into`; what it wrote.
    qint64 step(uchar* into, qint64 room);

    struct State;
    std::unique_ptr<State> state_;
    qint64 limit_;
    qint64 produced_ = 0;
    bool finished_ = false;
    // The last step filled its buffer, so the inflater may hold more output.
    bool outputPending_ = false;
};
