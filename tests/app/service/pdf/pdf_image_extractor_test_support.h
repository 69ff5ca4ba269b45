#pragma once

#include "app/service/pdf/pdf_image_extractor.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

// A file of tests/fixtures/<path>.
inline QByteArray readPdfFixture(const QString& path)
{
    QFile file(fixturePath(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// An extractor through the conversion's first stages: scan, security, object streams.
inline std::unique_ptr<detail::PdfImageExtractor> openedPdf(const QByteArray& bytes, const QString& password = {})
{
    auto extractor = std::make_unique<detail::PdfImageExtractor>(bytes, password);
    extractor->scanForObjects();
    extractor->tryDecryptPdf();
    extractor->parseObjStreams();
    return extractor;
}
