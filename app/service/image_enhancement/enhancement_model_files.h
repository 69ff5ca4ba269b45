#pragma once

#include "app/model/image_enhancement_method.h"

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// A model file the app looks for is not there (no weights are packaged yet); the method
// falls back to sharpen and the missing asset is named.
class EnhancementModelMissing : public std::exception {
public:
    explicit EnhancementModelMissing(QString asset);
    const QString& asset() const noexcept { return asset_; }
    QString reason() const;
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString asset_;
    QByteArray what_;
};

// The model files of one method, copied out of the assets and checked by SHA-256.
struct EnhancementModelFiles {
    QString modelPath;      // the CPU model: 8-bit waifu2x, or ACNet
    QString floatModelPath; // the hardware model and CPU reference: float waifu2x, or ACNet
    QString directory;      // "image_enhancement_v1" in the support folder

    // One preparation per method, shared by concurrent callers; a failed one is forgotten.
    // Fails with EnhancementModelMissing, "Enhancement model checksum mismatch" or a file
    // error.
    static QCoro::Task<EnhancementModelFiles> prepare(ImageEnhancementMethod method);
    // The first asset of the method that cannot be found, if any.
    static std::optional<QString> missingAsset(ImageEnhancementMethod method);
    // The method a page is enhanced with: a model method whose assets are missing becomes
    // sharpen, and `reason` says which asset is missing.
    static ImageEnhancementMethod effectiveMethod(ImageEnhancementMethod method, QString* reason = nullptr);

    // Where "assets/models/..." are looked up: the folder holding "assets", by default
    // the app's built-in assets (":"). Tests point it at a folder of their own.
    static void setAssetRoot(const QString& root);
    static QString assetRoot();
    // The prepared copies' folder.
    static QString modelDirectory();
    // Forgets the shared preparations (tests).
    static void forgetPrepared();

    QVariantMap toMessage() const;
    static EnhancementModelFiles fromMessage(const QVariantMap& message);
};
