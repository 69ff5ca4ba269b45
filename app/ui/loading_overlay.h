#pragma once

#include "app/model/color_scheme.h"

#include <QWidget>

class MainController;
class QLabel;
class QProgressBar;
class QPushButton;

// The window-wide loading overlay: a dimmed window with a card holding the title, the
// message, the file name, the progress and a cancel button, all from the main
// controller's loading state.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    LoadingOverlay(MainController& controller, QWidget* parent = nullptr);

    void setScheme(const ColorScheme& scheme);
    // Reads the controller's loading state again.
    void refresh();

    QWidget* card() const { return card_; }
    QLabel* percentLabel() const { return percent_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    MainController& controller_;
    ColorScheme scheme_;
    bool styled_ = false;
    QWidget* card_;
    QLabel* title_;
    QLabel* message_;
    QWidget* fileRow_;
    QLabel* fileIcon_;
    QLabel* fileName_;
    QProgressBar* progress_;
    QLabel* percent_;
    QPushButton* cancel_;
};
