#pragma once

#include "app/model/book.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The little pictures of the information panels, drawn in the panel colour.
enum class BookInfoIcon { timer, document, textFormat, book, archiveBox };

// One information panel: label on top, icon, value at the bottom; each text shrinks to fit.
class BookInfoMetric : public QWidget {
    Q_OBJECT
public:
    BookInfoMetric(QString label, BookInfoIcon icon, QColor colour, QString value, QWidget* parent = nullptr);

    QString label() const { return label_; }
    QString value() const { return value_; }
    void setValue(QString value);
    // Sizes of the label and the value texts (pixels).
    void setTextSizes(int labelSize, int valueSize);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual bool underlined() const { return false; }

    QColor colour_;

private:
    QString label_;
    BookInfoIcon icon_;
    QString value_;
    int labelSize_ = 13;
    int valueSize_ = 14;
};

// The word-count panel: the count in the reader's language, or a way to start one.
class BookWordCountData : public BookInfoMetric {
    Q_OBJECT
public:
    struct Input {
        std::optional<qint64> count;
        bool counting = false;
        // None when the file is not on this device.
        std::function<void()> calculate;
    };
    BookWordCountData(Input input, QColor colour, QWidget* parent = nullptr);

    bool isTappable() const;
    // The value text of a state (the count through `formatCount` in the current language).
    static QString valueText(const Input& input);
    // "12K words" in English (ICU's short compact form of `localeName`); elsewhere
    // ten-thousands and thousands units, hundreds dropped.
    static QString formatCount(qint64 count, const QString& localeName);

protected:
    bool underlined() const override { return isTappable(); }
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Input input_;
    bool hovered_ = false;
};

// The strip of information panels of a local book under the details header.
class BookInfoData : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 80;
    static constexpr int twoRowWidth = 560;

    BookInfoData(const Book& book, QColor textColour, QColor pageColour,
                 std::optional<BookWordCountData::Input> wordCount, QWidget* parent = nullptr);

    // "1 时 30 分", "5 分 3 秒", "59 秒": fixed unit words in every language.
    static QString formatReadTime(qint64 seconds);
    static QString formatLabel(const QString& type);
    static QString readStatusText(const QString& status);
    // Rows of the strip for a width.
    static int rowCount(int width, bool hasWordCount);

    QList<BookInfoMetric*> panels() const { return panels_; }
    int rows() const { return rowCount(width(), hasWordCount_); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QColor pageColour_;
    QColor divider_;
    QList<BookInfoMetric*> panels_;
    bool hasWordCount_;
    int rows_ = 1;
};
