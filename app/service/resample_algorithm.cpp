/*
 * Converts a resampling choice to its name and back. Bilinear is the fallback in both directions,
 * so an unknown or empty name, or one in different letter case, parses as bilinear instead of
 * failing.
 */
#include "app/model/resample_algorithm.h"

QString resampleAlgorithmName(ResampleAlgorithm algorithm)
{
    switch (algorithm) {
    case ResampleAlgorithm::bicubic:
        return QStringLiteral("bicubic");
    case ResampleAlgorithm::lanczos:
        return QStringLiteral("lanczos");
    case ResampleAlgorithm::bilinear:
        break;
    }
    return QStringLiteral("bilinear");
}

ResampleAlgorithm parseResampleAlgorithm(const QString& name)
{
    if (name == QLatin1String("lanczos")) {
        return ResampleAlgorithm::lanczos;
    }
    if (name == QLatin1String("bicubic")) {
        return ResampleAlgorithm::bicubic;
    }
    return ResampleAlgorithm::bilinear;
}
