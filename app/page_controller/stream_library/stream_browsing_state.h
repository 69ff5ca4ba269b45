#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Where the user stands in a mount's folder tree: the folder shown, the folders walked
// through to reach it, and the scroll offset each of them was left at, so that going
// back lands where the user was. It lists nothing itself; the controller moves it and
// lists the folder it names.
class StreamBrowsingState {
public:
    const QString& currentPath() const { return currentPath_; }
    bool canGoBack() const { return !pathStack_.isEmpty(); }
    // How many folders lie between the library's root and the one shown.
    qsizetype depth() const { return pathStack_.size(); }
    // A move (in or back) is on its way: another one waits for its end.
    bool isNavigating() const { return navigating_; }
    void setNavigating(bool navigating) { navigating_ = navigating; }

    // A new start at `root`: no way back, no offsets.
    void reset(QString root);
    // Into `path`, keeping the offset the current folder was left at.
    void enter(QString path, std::optional<double> leftAt);
    // The folder entered last could not be shown: its parent is current again (`root`
    // when there was none).
    void undoEnter(const QString& root);
    // Back to the parent, which shows again at the offset it was left at.
    void goBack(double leftAt);
    // The offset the view should scroll to once the folder shows, taken once.
    std::optional<double> takePendingScrollOffset() { return std::exchange(pendingScrollOffset_, std::nullopt); }

private:
    QString currentPath_ = QStringLiteral("/");
    QList<QString> pathStack_;
    QHash<QString, double> scrollOffsets_;
    std::optional<double> pendingScrollOffset_;
    bool navigating_ = false;
};
