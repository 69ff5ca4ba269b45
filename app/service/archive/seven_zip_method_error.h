#pragma once

#include "platform/tarvo_error.h"

// A 7z folder coded with a filter or method the reader does not decode (BCJ, Delta,
// PPMd, BZip2, Deflate): its text is the decoder's own ("Unsupported 7z codec: " and the
// id), `method` the name a person may know it by.
class SevenZipMethodError : public FormatError {
public:
    SevenZipMethodError(QString message, QString method) : FormatError(std::move(message)), method_(std::move(method)) {}
    const QString& method() const noexcept { return method_; }

    // The name of a coder id as 7-Zip lists it; the id itself for one it does not know.
    static QString methodName(const QByteArray& id, const QString& idText);

private:
    QString method_;
};
