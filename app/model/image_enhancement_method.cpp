/*
 * Converts between the enhancement methods and their names, with sharpen as the fallback in both
 * directions, and tells sharpen apart from the other methods.
 */
#include "app/model/image_enhancement_method.h"

ImageEnhancementMethod parseImageEnhancementMethod(const QString& name)
{
    if (name == QLatin1String("waifu2x")) {
        return ImageEnhancementMethod::waifu2x;
    }
    if (name == QLatin1String("acnet")) {
        return ImageEnhancementMethod::acnet;
    }
    return ImageEnhancementMethod::sharpen;
}

QString imageEnhancementMethodName(ImageEnhancementMethod method)
{
    switch (method) {
    case ImageEnhancementMethod::waifu2x:
        return QStringLiteral("waifu2x");
    case ImageEnhancementMethod::acnet:
        return QStringLiteral("acnet");
    case ImageEnhancementMethod::sharpen:
        // Leaves the switch for the final return, so a value outside the enum is also named
        // "sharpen", just as parsing treats unknown text.
        break;
    }
    return QStringLiteral("sharpen");
}

QString imageEnhancementMethodText(ImageEnhancementMethod method)
{
    return QStringLiteral("ImageEnhancementMethod.") + imageEnhancementMethodName(method);
}

bool isModelEnhancementMethod(ImageEnhancementMethod method)
{
    return method != ImageEnhancementMethod::sharpen;
}
