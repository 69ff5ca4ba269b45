#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a book says about itself. Immutable once built.
struct PublicationMetadata {
    PublicationMetadata(QString title, QStringList authors, QString identifier = {}, QString description = {},
                        std::optional<QString> declaredDirection = std::nullopt, QMap<QString, QString> rendition = {})
        : title(std::move(title)), authors(std::move(authors)), identifier(std::move(identifier)),
          description(std::move(description)), declaredDirection(std::move(declaredDirection)),
          rendition(std::move(rendition))
    {
    }

    QString title;
    QStringList authors;
    // For EPUB the package's unique identifier; it keys font de-obfuscation.
    QString identifier;
    QString description;
    // "ltr" or "rtl" when the book declares a page progression.
    std::optional<QString> declaredDirection;
    // Rendition properties by name without prefix ("layout" -> "pre-paginated").
    QMap<QString, QString> rendition;
};
