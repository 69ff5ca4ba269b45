#pragma once

#include <QIODevice>

#include <memory>

class PdfBlockingReader;

// A random-access device of a known size whose bytes come from a blocking reader. Lives on
// the PDF worker; the engine reads through it.
class PdfRangeDevice : public QIODevice {
public:
    PdfRangeDevice(qint64 size, std::shared_ptr<PdfBlockingReader> reader);

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 size_;
    std::shared_ptr<PdfBlockingReader> reader_;
};
