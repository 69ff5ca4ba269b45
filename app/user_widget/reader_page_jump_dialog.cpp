/*
 * Asks for a page number in a small dialog and closes with it. The page count comes from a
 * callback that is called again at opening, on each edit and on submit, so the range shown and the
 * range checked follow a count that moves meanwhile. The validator lets only digits into the
 * field; submit() does the range check and, when it fails, leaves the dialog open with an error
 * under the field.
 */
#include "app/user_widget/reader_page_jump_dialog.h"

#include "app/generated/l10n.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include <algorithm>

namespace {

// Keeps only decimal digits: a typed letter is dropped, a pasted "7a" leaves "7".
class DigitsOnly : public QValidator {
public:
    using QValidator::QValidator;

    // Rewrites the text in place and reports Acceptable even when nothing is left, because
    // QLineEdit emits returnPressed only for acceptable input. Judging the number is left to
    // submit().
    State validate(QString& input, int& pos) const override
    {
        QString digits;
        digits.reserve(input.size());
        int before = 0;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digits.append(c);
                // Counts the kept digits left of the cursor: "1a2" with the cursor at 2 becomes
                // "12" with the cursor at 1.
                before += i < pos;
            }
        }
        input = digits;
        pos = before;
        return Acceptable;
    }
};

// The texts of the scope the button sits in, else the application's.
const S& textsFor(const QWidget* context)
{
    const S* scoped = S::maybeOf(context);
    return scoped ? *scoped : S::texts();
}

int pageCount(const std::function<int()>& totalPages)
{
    return totalPages ? totalPages() : 0;
}

} // namespace

namespace detail {

ReaderPageJumpDialog::ReaderPageJumpDialog(QWidget* context, int initialPage, std::function<int()> totalPages,
                                           QString unavailableText)
    : DesktopDialog(context, textsFor(context).jumpToPage()), totalPages_(std::move(totalPages)),
      unavailableText_(std::move(unavailableText)), context_(context)
{
    const S& s = textsFor(context);
    PcDialogStyles::InputDecorationOptions options;
    options.labelText = s.pageNumber();
    // With a hint the label stays above the field, also while it holds a number.
    options.hintText = s.pageNumber();
    field_ = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options));
    field_->setSupportingMaxLines(2);
    QLineEdit* edit = field_->lineEdit();
    edit->setObjectName(QStringLiteral("reader-page-jump-input"));
    edit->setValidator(new DigitsOnly(edit));
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    const int total = pageCount(totalPages_);
    // A start page outside the range is pulled in: 40 of 12 pages shows 12. The test on total
    // comes first because std::clamp needs a lower bound not above the upper one.
    edit->setText(QString::number(total >= 1 ? std::clamp(initialPage, 1, total) : 1));
    edit->selectAll();
    setContent(field_);
    connect(edit, &QLineEdit::returnPressed, this, &ReaderPageJumpDialog::submit);
    // The field checks only on submit; typing just redraws the range under it.
    connect(edit, &QLineEdit::textEdited, this, &ReaderPageJumpDialog::redraw);

    QPushButton* cancel = addAction(s.cancel(), [this]() { close(); });
    QPushButton* confirm = addAction(s.sure(), [this]() { submit(); });
    cancel->setAutoDefault(false);
    confirm->setAutoDefault(false);
    redraw();
    QTimer::singleShot(0, edit, [edit] { edit->setFocus(Qt::OtherFocusReason); });
}

QLineEdit* ReaderPageJumpDialog::input() const
{
    return field_->lineEdit();
}

void ReaderPageJumpDialog::redraw()
{
    const int total = pageCount(totalPages_);
    field_->setSupportingText(total >= 1 ? textsFor(context_ ? context_.data() : this).pageJumpRange(total) : unavailableText_);
}

void ReaderPageJumpDialog::submit()
{
    // A second Return or click after closing must not deliver another result.
    if (isClosed()) {
        return;
    }
    redraw();
    const int total = pageCount(totalPages_);
    if (total < 1) {
        field_->setErrorText(unavailableText_);
        return;
    }
    bool ok = false;
    // An empty field or a number too large for int leaves ok false, so both get the same error as
    // 0 or total + 1.
    const int number = input()->text().toInt(&ok);
    if (!ok || number < 1 || number > total) {
        field_->setErrorText(textsFor(context_ ? context_.data() : this).invalidPageNumber(total));
        return;
    }
    field_->setErrorText(QString());
    close(QVariant(number));
}

} // namespace detail
