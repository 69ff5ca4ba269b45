#pragma once

#include "app/model/continuous_reading_target.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QToolButton;

// The floating offer of the neighbour book ("button" continuous-reading mode): while the
// reader stands at a boundary it shows "Continue Reading" or "Return to Reading" with the
// book's title, and a close button that hides this offer until the reader's position,
// the target or the list changes. A failed opening ends the busy state and shows the error
// on the pill instead of spinning on.
//
// A child of the reader's page, placed at its bottom edge; the reader sets its fields and
// calls `refresh` whenever its position, menu or layout changes.
class ContinuousReadingButton : public QWidget {
    Q_OBJECT
public:
    explicit ContinuousReadingButton(QWidget* readerPage);

    void setBoundary(std::optional<ContinuousReadingBoundary> boundary);
    void setWideLayout(bool wide);
    void setMenuVisible(bool visible);
    void setBottomOffset(int offset);
    // Recomputes the offer from the service's present context.
    void refresh();

    const std::optional<ContinuousReadingTarget>& offer() const { return offer_; }
    bool isOpening() const { return opening_; }
    QString headline() const;
    QString detail() const;
    const QString& error() const { return error_; }
    QWidget* pill() const { return pill_; }
    QToolButton* dismissButton() const { return dismiss_; }

    void open();
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QString triggerKey(const ContinuousReadingTarget& target);
    void place();
    void updateTexts();
    static QCoro::Task<> runOpen(QPointer<ContinuousReadingButton> self, ContinuousReadingTarget target);

    std::optional<ContinuousReadingBoundary> boundary_;
    bool wide_ = false;
    bool menuVisible_ = false;
    int bottomOffset_ = 0;
    std::optional<ContinuousReadingTarget> offer_;
    QString key_;
    std::optional<QString> dismissedKey_;
    bool opening_ = false;
    QString error_;
    QWidget* pill_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* action_ = nullptr;
    QToolButton* dismiss_ = nullptr;
};
