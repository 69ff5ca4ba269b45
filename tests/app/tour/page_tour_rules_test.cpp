// The tour's rules on small screens of plain widgets: each finds the fault it names and
// passes the same screen without it.

#include "tests/app/tour/page_tour_rules_test_support.h"

#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// A sheet, as the rule knows one by its kind.
class RowsSheet : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

namespace {

// A window of the given height with a sheet of `box` px holding a list of
// `content` px, as a sheet lays one out.
struct SheetScreen {
    SheetScreen(int windowHeight, int box, int content)
    {
        window.resize(600, windowHeight);
        sheet = new RowsSheet(&window);
        sheet->setGeometry(0, windowHeight - box, 600, box);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea;
        auto* rows = new QWidget;
        rows->setFixedHeight(content);
        scroll->setWidget(rows);
        layout->addWidget(scroll);
        window.show();
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    QWidget window;
    RowsSheet* sheet = nullptr;
};

TEST(PageTourRules, AMenuOrSheetScrollsOnlyWhenTheWindowHasNoRoom)
{
    struct Case {
        const char* name;
        int windowHeight, box, content;
        bool fault;
    };
    const Case cases[] = {
        {"a short sheet in a tall window", 800, 300, 500, true},
        {"as tall as the window allows", 600, 552, 900, false},
        {"all rows shown", 800, 300, 280, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetScreen screen(c.windowHeight, c.box, c.content);
        EXPECT_EQ(!tour::scrollsWithRoom(screen.sheet, &screen.window, 24).empty(), c.fault);
    }
    // A page's own list scrolls by design.
    SheetScreen page(800, 300, 500);
    auto* plain = new QWidget(&page.window);
    page.sheet->findChild<QScrollArea*>()->setParent(plain);
    plain->setGeometry(0, 500, 600, 300);
    plain->findChild<QScrollArea*>()->setGeometry(plain->rect());
    plain->show();
    drainEvents();
    EXPECT_TRUE(tour::scrollsWithRoom(plain, &page.window, 24).empty());
}

TEST(PageTourRules, AControlUnderAnotherWidgetIsCovered)
{
    QWidget window;
    window.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("Search"), &window);
    button->setGeometry(300, 220, 80, 60);
    auto* bar = new QWidget(&window);
    bar->setAutoFillBackground(true);
    bar->setGeometry(0, 200, 400, 100);
    // A page number drawn over the picture it belongs to, letting clicks through.
    auto* picture = new QWidget(&window);
    picture->setGeometry(0, 0, 200, 150);
    auto* number = new QLabel(QStringLiteral("1 / 5"), &window);
    number->setAttribute(Qt::WA_TransparentForMouseEvents);
    number->setGeometry(80, 120, 40, 20);
    window.show();
    drainEvents();

    const std::vector<tour::Finding> covered = tour::coveredWidgets(&window, &window);
    ASSERT_EQ(covered.size(), 1u);
    EXPECT_EQ(covered.front().widget, button);

    bar->setGeometry(0, 200, 250, 100);
    EXPECT_TRUE(tour::coveredWidgets(&window, &window).empty());
    // Put under the picture, the number is hidden.
    number->lower();
    ASSERT_EQ(tour::coveredWidgets(&window, &window).size(), 1u);
}

// How a painted text's ground lies: flat; shaded from lighter to darker, a shade to a
// line, as a button's face; or a chip just round the text on a picture of another colour.
enum class Face { flat, shaded, chip };

// Paints one text in a colour on a ground of its own, as custom widgets do.
class PaintedLabel : public QWidget {
public:
    PaintedLabel(QString text, QColor ink, QColor ground, int pixelSize, Face face, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), ink_(ink), ground_(ground), pixelSize_(pixelSize), face_(face)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont font = painter.font();
        font.setPixelSize(pixelSize_);
        font.setBold(face_ == Face::shaded);
        painter.setFont(font);
        if (face_ == Face::shaded) {
            QLinearGradient face(0, 0, 0, height());
            face.setColorAt(0, ground_.lighter(200));
            face.setColorAt(1, ground_.darker(200));
            painter.fillRect(rect(), face);
        } else if (face_ == Face::chip) {
            // A chip as tight as the glyphs, on a red picture, the text clipped to it.
            painter.fillRect(rect(), Qt::red);
            const QRect tight = painter.fontMetrics().tightBoundingRect(text_);
            QRect chip(QPoint(0, 0), tight.size() + QSize(6, 4));
            chip.moveCenter(rect().center());
            painter.fillRect(chip, ground_);
            painter.setClipRect(chip);
        } else {
            painter.fillRect(rect(), ground_);
        }
        painter.setPen(ink_);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QColor ink_;
    QColor ground_;
    int pixelSize_;
    Face face_;
};

TEST(PageTourRules, TextsAreFoundWhereTheyArePaintedAndFaintOnesAreTold)
{
    struct Case {
        const char* name;
        QColor ink, ground;
        int pixelSize;
        bool faint;
        Face face = Face::flat;
    };
    const Case cases[] = {
        {"dark grey on white", QColor(0x33, 0x33, 0x33), Qt::white, 14, false},
        {"pale grey on white", QColor(0xE1, 0xE2, 0xE9), QColor(0xF2, 0xF4, 0xFA), 14, true},
        {"3:1 grey, small", QColor(0x94, 0x94, 0x94), Qt::white, 14, true},
        {"3:1 grey, large", QColor(0x94, 0x94, 0x94), Qt::white, 26, false},
        {"black on a dark bar", Qt::black, QColor(0x1A, 0x1D, 0x21), 20, true},
        {"half-transparent white on black", QColor(255, 255, 255, 90), Qt::black, 14, true},
        // Each shade of the face covers fewer pixels than the glyphs: the ground is the face.
        {"light bold text on a dark shaded face", QColor(0xE1, 0xE2, 0xE9), QColor(0x33, 0x36, 0x3C), 14, false, Face::shaded},
        {"pale bold text on a pale shaded face", QColor(0xC8, 0xC8, 0xC8), QColor(0xD8, 0xD8, 0xD8), 14, true, Face::shaded},
        // The red round the chip is no ground of the text.
        {"white on a dark chip", Qt::white, QColor(0x60, 0, 0), 14, false, Face::chip},
        {"white on a pink chip", Qt::white, QColor(0xFF, 0xB0, 0xB0), 14, true, Face::chip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 100);
        auto* label = new PaintedLabel(QStringLiteral("Reading"), c.ink, c.ground, c.pixelSize, c.face, &window);
        label->setGeometry(50, 20, 200, 60);
        window.show();
        drainEvents();
        const std::vector<tour::PaintedText> texts = tour::paintedTexts(&window, &window);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts.front().text, QStringLiteral("Reading"));
        EXPECT_EQ(texts.front().widget, label);
        EXPECT_TRUE(QRectF(50, 20, 200, 60).contains(texts.front().box)) << texts.front().box.x() << "," << texts.front().box.y();
        const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(!tour::lowContrastTexts(texts, shot, &window).empty(), c.faint);
    }
    EXPECT_NEAR(tour::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(tour::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

TEST(PageTourRules, EnglishOfTheTableOnAnotherLanguagesScreenIsToldButNamesAndNumbersAreNot)
{
    const tour::ForeignTexts foreign(QStringLiteral("zh"));
    S::load(LocaleCode(QStringLiteral("en")));
    const S& english = S::current();
    struct Case {
        QString text;
        bool english;
    };
    const Case cases[] = {
        {english.refresh(), true},
        {QStringLiteral("刷新"), false},
        // A pattern with its argument written in.
        {english.streamScanRemoveMissing(5), true},
        // A phrase of the table inside a text of the other language.
        {QStringLiteral("无法继续：") + english.streamScanListedNoBooks(), true},
        // Both tables write a name or a unit alike.
        {QStringLiteral("WebDAV"), false},
        {english.streamCacheSizeMB(512), false},
        {QStringLiteral("42"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foreign.isEnglish(c.text), c.english) << c.text.toStdString();
    }

    // The rule reads what widgets paint themselves, not only labels; a name of the
    // library stays as it is.
    QWidget window;
    window.resize(400, 200);
    auto* menuRow = new PaintedLabel(english.refresh(), Qt::black, Qt::white, 15, Face::flat, &window);
    menuRow->setGeometry(0, 0, 200, 48);
    auto* title = new QLabel(english.more(), &window);
    title->setGeometry(0, 60, 200, 30);
    auto* name = new QLabel(QStringLiteral("Notes"), &window);
    name->setGeometry(0, 100, 200, 30);
    window.show();
    drainEvents();
    const std::vector<tour::PaintedText> texts = tour::paintedTexts(&window, &window);
    const std::vector<tour::Finding> found = tour::englishTexts(&window, &window, texts, foreign, {QStringLiteral("Notes")});
    QList<const QWidget*> widgets;
    for (const tour::Finding& f : found) {
        widgets << f.widget.data();
    }
    EXPECT_TRUE(widgets.contains(menuRow));
    EXPECT_TRUE(widgets.contains(title));
    EXPECT_FALSE(widgets.contains(name));
}

} // namespace

#include "page_tour_rules_test.moc"
