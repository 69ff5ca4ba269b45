#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

// The top of recent cards a library view keeps over its pieces. It is made again only
// when what the cards show (their signature) or the window's size class changed, not on
// every layout: a relayout while a card is being tapped must not take that card away.
class LibraryRecentRow {
public:
    static constexpr double gapBelow = 8;

    QWidget* widget() const { return row_; }
    bool isCompact() const { return compact_; }
    // Whether the shown cards differ from `signature` or were made for the other size class.
    bool isStale(const QStringList& signature, bool compact) const;
    // Lets the shown top go and remembers what the next one shows.
    void drop(QStringList signature, bool compact);
    // The new top, or nullptr when there is nothing to show.
    void hold(QWidget* top) { row_ = top; }

    // Appends the widget piece that carries the top, with the gap under it, when there is
    // a top. The views' pieces differ in type but share these members.
    template <typename Piece, typename Kind>
    void appendPiece(QList<Piece>& body, Kind widgetKind) const
    {
        if (!row_) {
            return;
        }
        Piece piece;
        piece.key = QStringLiteral("home-recent");
        piece.kind = widgetKind;
        piece.height = row_->height() + gapBelow;
        piece.widget = row_;
        body.append(piece);
    }

private:
    QPointer<QWidget> row_;
    QStringList signature_;
    bool compact_ = false;
};
