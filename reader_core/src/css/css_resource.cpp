#include "reader_core/src/css/css_resource.h"

#include <QUrl>

QString resolveCssResource(const QString& basePath, const QString& reference)
{
    if (reference.startsWith(QLatin1String("kindle:")) || reference.startsWith(QLatin1String("data:"))) {
        return reference;
    }
    const QUrl base(QStringLiteral("/") + basePath);
    const QUrl resolved = base.resolved(QUrl(reference));
    if (!resolved.scheme().isEmpty() || !resolved.host().isEmpty()) {
        return resolved.toString();
    }
    QString path = resolved.path(QUrl::FullyDecoded);
    while (path.startsWith(u'/')) {
        path.remove(0, 1);
    }
    return path;
}
