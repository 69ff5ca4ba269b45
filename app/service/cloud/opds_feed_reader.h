#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One link of an OPDS feed or entry: href resolved against the document's address
// (braces of search templates kept), rel and type as written.
struct OpdsLink {
    std::optional<QString> rel;
    QString href;
    std::optional<QString> type;
    std::optional<qint64> length;

    QString normalizedType() const;     // before ";", trimmed, lower case
    QStringList relationTokens() const; // rel split at white space, lower case
    bool hasRel(const QString& name) const; // a token that is it, or ends in "/" or "#" and it
    bool isSearchLink() const { return hasRel(QStringLiteral("search")); }
    bool isAcquisitionLink() const;
    bool isNavigationCandidate() const;
    std::optional<QString> bookExtension() const;
};

struct OpdsEntry {
    QString title;
    QString author; // the first author's name
    QString summary;
    QList<OpdsLink> links;
    QDateTime updated;

    std::optional<OpdsLink> acquisitionLink() const;
    QString fileExtension() const; // "epub" when no link names one
    std::optional<QString> coverUrl() const;
};

struct OpdsFeed {
    QList<OpdsEntry> entries;
    QList<OpdsLink> links;
    std::optional<QString> nextPageUrl() const;
};

// Reads OPDS 1.x Atom documents and OpenSearch descriptions, both hostile: no DTD (so no
// entity of any kind), elements matched by local name, nesting past 64 levels and more
// than 10,000 entries or 10,000 links refused, no recursion. Errors are FormatError.
class OpdsFeedReader {
public:
    static constexpr int maxDepth = 64;
    static constexpr int maxEntries = 10000;
    static constexpr int maxLinks = 10000;

    // "Unsupported OPDS document: NAME" for a root that is neither feed nor entry.
    static OpdsFeed parseFeed(const QByteArray& document, const QString& baseUrl);
    // The result template of a description (Atom or OPDS first, then the first plain
    // fallback), resolved against its address; none when it offers none.
    static std::optional<QString> openSearchTemplate(const QByteArray& document, const QString& descriptionUrl);
    // The parsing steps of the last call on this thread, for the bounded-work tests.
    static qint64 lastSteps();

    static std::optional<QString> bookExtensionFromType(const QString& type);
    static std::optional<QString> bookExtensionFromHref(const QString& href);
    // A relative href against the base, braces of placeholders kept; an absolute http(s)
    // href or a failure comes back unchanged.
    static QString resolveHref(const QString& href, const QString& baseUrl);
    // The search template filled: {searchTerms} with the query, the fixed OpenSearch
    // parameters, any other placeholder removed.
    static QString buildSearchUrl(const QString& searchTemplate, const QString& query);
};
