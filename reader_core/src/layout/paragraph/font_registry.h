#pragma once

#include "reader_core/src/layout/paragraph/font_collection.h"
#include "reader_core/src/layout/paragraph/font_face.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

// The fonts of books and of the reader, registered under names we choose. They are
// never added to Qt's font database, so a book's "DejaVu Sans" can never restyle the app.
// Used on the UI thread only.
class FontRegistry {
    struct Member {
        std::shared_ptr<FontCollection> file;
        int face = 0;
    };

public:
    static FontRegistry& instance();

    // Adds every face of every file to the family; several files give the weights and
    // styles to choose from. Throws FormatError when no file holds a readable face; files
    // that cannot be read are skipped when another one can. A face is opened only when
    // a match first picks it.
    void registerFamily(const QString& family, const QList<QByteArray>& fonts);

    // A family's files read, and the faces nearest to regular, bold, italic and bold
    // italic opened and first shaped, on a worker: a book's face takes up to milliseconds
    // to open and to shape first. What `registerFamily` takes, here.
    class PreparedFamily {
        friend class FontRegistry;
        std::vector<Member> members;
    };
    static QCoro::Task<PreparedFamily> prepareInBackground(QList<QByteArray> fonts);
    // Throws FormatError when no file held a readable face.
    void registerFamily(const QString& family, PreparedFamily prepared);
    bool hasFamily(const QString& family) const;

    // The face of the family nearest to the weight and style, by the CSS rules:
    // the style first, then the weight. None for an unknown family. A face that will not
    // open gives way to the next best.
    std::shared_ptr<FontFace> match(const QString& family, int weight, bool italic) const;

    // Changes whenever a family is registered, so caches of resolved fonts can tell.
    int generation() const { return generation_; }

private:
    static PreparedFamily read(const QList<QByteArray>& fonts);
    // The face of `members` nearest to the weight and style that opens.
    static std::shared_ptr<FontFace> nearest(const std::vector<Member>& members, int weight, bool italic);

    QHash<QString, std::vector<Member>> families_;
    int generation_ = 0;
};

// Chooses among faces by the CSS font-matching steps for style and weight.
std::shared_ptr<FontFace> matchFontFace(const std::vector<std::shared_ptr<FontFace>>& faces, int weight, bool italic);
