#pragma once

#include "app/service/image_enhancement/bubble_detection_engine.h"
#include "app/service/image_enhancement/enhancement_model_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

// The stand-in bubble model (make_bubble_model.py), made once per test process: bright
// pixels are bubble pixels.
inline QString bubbleTestModel()
{
    static QTemporaryDir folder;
    static QString path;
    if (path.isEmpty()) {
        const QString target = folder.path() + QStringLiteral("/bubbles.onnx");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TARVO_SOURCE_DIR "/tests/app/service/image_enhancement/make_bubble_model.py"), target});
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            throw std::runtime_error("make_bubble_model.py failed: " + python.readAllStandardError().toStdString());
        }
        path = target;
    }
    return path;
}

// Puts the model where the app looks for its asset (with its digest beside it, or a wrong
// one) under `root`, and points the asset lookup there.
inline void installBubbleAsset(const QString& root, bool rightDigest = true)
{
    const QString asset = root + QLatin1Char('/') + QLatin1String(BubbleModelFile::kAsset);
    QDir().mkpath(QFileInfo(asset).path());
    QFile::remove(asset);
    QFile::copy(bubbleTestModel(), asset);
    QFile source(asset);
    source.open(QIODevice::ReadOnly);
    QByteArray digest = QCryptographicHash::hash(source.readAll(), QCryptographicHash::Sha256).toHex();
    if (!rightDigest) {
        digest = QByteArray(64, 'a');
    }
    QFile sum(asset + QStringLiteral(".sha256"));
    sum.open(QIODevice::WriteOnly | QIODevice::Truncate);
    sum.write(digest + "  fast_1024.onnx\n");
    EnhancementModelFiles::setAssetRoot(root);
    BubbleModelFile::forgetPrepared();
}

struct PaintedDisc {
    QPointF centre;
    double radius;
};

// A dark page with white discs: the stand-in model's bubbles.
inline QImage discPage(int width, int height, const QList<PaintedDisc>& discs)
{
    QImage page(width, height, QImage::Format_RGBA8888);
    page.fill(QColor(30, 30, 30));
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (const PaintedDisc& disc : discs) {
        painter.drawEllipse(disc.centre, disc.radius, disc.radius);
    }
    return page;
}

inline QByteArray straightPixels(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray pixels;
    for (int y = 0; y < rgba.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
    }
    return pixels;
}
