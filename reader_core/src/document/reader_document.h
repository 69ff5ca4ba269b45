#pragma once

#include "reader_core/src/document/reader_node.h"

#include <QByteArrayList>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Told the size of each piece of input a parser is done with.
using PieceRead = std::function<void(qsizetype)>;

// The immutable tree of one section with its document-order numbering and its id and
// name indexes. Nodes are owned by the document; points into it stay valid as long as it
// lives, so holders of positions keep a ReaderDocumentPtr.
class ReaderDocument {
public:
    // Numbers every node in pre-order and indexes the first "id" and "name" values.
    ReaderDocument(QString path, std::unique_ptr<ReaderNode> root);
    // A parsed tree whose nodes live in the arena, which the document keeps.
    ReaderDocument(QString path, std::unique_ptr<ReaderNode> root, std::unique_ptr<detail::ReaderNodeArena> arena);
    ~ReaderDocument();
    ReaderDocument(const ReaderDocument&) = delete;
    ReaderDocument& operator=(const ReaderDocument&) = delete;

    // XML first (with the HTML5 entities for XHTML), then the repairs and fallbacks its
    // media type allows; "text/html" goes to the HTML parser directly.
    static std::shared_ptr<const ReaderDocument> parse(QString source, QString path,
                                                       const QString& mediaType = QStringLiteral("application/xhtml+xml"));

    // The XML read of UTF-8 bytes without a decoded copy of the whole text beside the tree;
    // none where parse() must take the decoded text instead (HTML, UTF-16, carriage returns,
    // XML that is not well-formed). FormatError "Invalid UTF-8 data" for bytes that are not.
    static std::shared_ptr<const ReaderDocument> parseUtf8Xml(const QByteArray& bytes, QString path,
                                                              const QString& mediaType);
    // The same from the bytes in pieces, each taken out of the list once read (pieceRead
    // hears its size), so none sits beside the finished tree if the list held the only
    // reference. When it answers none the list is whole if reading never began (see above),
    // and empty if the XML proved not well-formed: the caller then reads the bytes again.
    static std::shared_ptr<const ReaderDocument> parseUtf8Xml(QByteArrayList& pieces, QString path,
                                                              const QString& mediaType, const PieceRead& pieceRead = {});

    const QString& path() const { return path_; }
    const ReaderNode& root() const { return *root_; }
    const std::vector<const ReaderNode*>& nodes() const { return nodes_; }
    const ReaderNode* body() const;
    bool contains(const ReaderNode* node) const;
    static const ReaderDocument* ownerOf(const ReaderNode* node);
    const ReaderNode* getElementById(const QString& id) const { return ids_.value(id, nullptr); }
    // By id, else by the "name" of an old-style anchor.
    const ReaderNode* resolveFragment(const QString& fragment) const;

private:
    QString path_;
    // Before the root: the nodes are destroyed before their memory goes.
    std::unique_ptr<detail::ReaderNodeArena> arena_;
    std::unique_ptr<ReaderNode> root_;
    std::vector<const ReaderNode*> nodes_;
    QHash<QString, const ReaderNode*> ids_;
    QHash<QString, const ReaderNode*> names_;
};

using ReaderDocumentPtr = std::shared_ptr<const ReaderDocument>;
