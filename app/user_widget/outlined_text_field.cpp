/*
 * Stacks an optional label, a line edit and a helper line, all styled from one InputDecoration.
 * The constructor copies the colours and helper text needed later, as the decoration is not kept.
 * The text and line-limit setters store their value and then call showHelper, which rebuilds the
 * helper label from that state.
 */
#include "app/user_widget/outlined_text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

OutlinedTextField::OutlinedTextField(const InputDecoration& decoration, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const auto smallLabel = [&](const QString& text) {
        auto* label = new QLabel(text, this);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, decoration.hintColor);
        label->setPalette(palette);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        label->setContentsMargins(decoration.contentPadding.left(), 0, decoration.contentPadding.right(), 0);
        return label;
    };
    // The placeholder shows the label when there is no hint; otherwise it sits above.
    if (!decoration.labelText.isEmpty() && !decoration.hintText.isEmpty()) {
        label_ = smallLabel(decoration.labelText);
        label_->setAlignment(decoration.alignLabelWithHint ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft);
        layout->addWidget(label_);
    }
    decoration.apply(field_);
    layout->addWidget(field_);
    helperColor_ = decoration.hintColor;
    errorColor_ = decoration.errorBorder.color;
    supporting_ = decoration.helperText;
    helper_ = smallLabel(supporting_);
    helper_->setWordWrap(true);
    helper_->setVisible(!supporting_.isEmpty());
    layout->addWidget(helper_);
    // Giving focus to the whole widget puts it in the line edit.
    setFocusProxy(field_);
}

void OutlinedTextField::setSupportingText(const QString& text)
{
    supporting_ = text;
    showHelper();
}

void OutlinedTextField::setErrorText(const QString& text)
{
    error_ = text;
    setHasError(!error_.isEmpty());
    showHelper();
}

void OutlinedTextField::setSupportingMaxLines(int maxLines)
{
    maxLines_ = maxLines;
    showHelper();
}

void OutlinedTextField::showHelper()
{
    // The error wins while it is not empty; supporting_ stays stored, so clearing the error brings
    // it back.
    const bool error = !error_.isEmpty();
    helper_->setText(error ? error_ : supporting_);
    QPalette palette = helper_->palette();
    palette.setColor(QPalette::WindowText, error ? errorColor_ : helperColor_);
    helper_->setPalette(palette);
    // With maxLines_ at 2 and a line spacing of 15 px the label is capped at 30 px. The initial 0
    // sets no cap.
    if (maxLines_ > 0) {
        helper_->setMaximumHeight(maxLines_ * helper_->fontMetrics().lineSpacing());
    }
    helper_->setVisible(!helper_->text().isEmpty());
}

void OutlinedTextField::setHasError(bool hasError)
{
    field_->setProperty("hasError", hasError);
    // A style does not react to a changed dynamic property by itself; polishing again makes style
    // sheet rules that test hasError take effect.
    field_->style()->unpolish(field_);
    field_->style()->polish(field_);
}
