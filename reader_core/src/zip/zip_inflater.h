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
    bool finished() const { return finished_; }
    qint64 produced() const { return produced_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    qint64 limit_;
    qint64 produced_ = 0;
    bool finished_ = false;
};
