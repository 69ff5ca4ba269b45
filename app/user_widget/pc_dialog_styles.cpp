/*
 * Translates the roles of a colour scheme into the fonts and colours of dialogs and the borders
 * and texts of outlined inputs. Dialogs are given their scheme directly, while input decorations
 * look it up from a widget and merge in the caller's options. Both results are plain values built
 * anew on each call, so one made earlier does not follow a later change of scheme.
 */
#include "app/user_widget/pc_dialog_styles.h"

#include "app/user_widget/desktop_theme.h"

DialogTheme PcDialogStyles::dialogTheme(const ColorScheme& scheme)
{
    DialogTheme theme;
    theme.background = DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHigh"), QStringLiteral("surface"));
    theme.shadowColor = DesktopTheme::withOpacity(scheme.role(QStringLiteral("shadow")).isValid()
                                                      ? scheme.role(QStringLiteral("shadow"))
                                                      : QColor(Qt::black),
                                                  0.18);
    theme.borderColor = scheme.role(QStringLiteral("outlineVariant"));
    theme.titleFont.setPixelSize(20);
    theme.titleFont.setWeight(QFont::DemiBold);
    theme.titleColor = scheme.onSurface();
    theme.contentFont.setPixelSize(14);
    theme.contentColor = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    // A scheme without a valid scrim role falls back to black, as with the shadow above, so the
    // barrier still dims at 0.38 opacity.
    const QColor scrim = scheme.role(QStringLiteral("scrim"));
    theme.barrierColor = DesktopTheme::withOpacity(scrim.isValid() ? scrim : QColor(Qt::black), 0.38);
    return theme;
}

InputDecoration PcDialogStyles::outlinedInputDecoration(const QWidget* context, const InputDecorationOptions& options)
{
    const ColorScheme scheme = DesktopTheme::of(context);
    InputDecoration decoration;
    // An option left unset becomes an empty string, so OutlinedTextField, which tests isEmpty,
    // treats an unset text and an empty one alike.
    decoration.labelText = options.labelText.value_or(QString());
    decoration.hintText = options.hintText.value_or(QString());
    decoration.helperText = options.helperText.value_or(QString());
    decoration.prefixIcon = options.prefixIcon;
    decoration.alignLabelWithHint = options.alignLabelWithHint;
    const QColor outlineVariant = scheme.role(QStringLiteral("outlineVariant"));
    const QColor error = scheme.role(QStringLiteral("error"));
    decoration.enabledBorder = {1, outlineVariant};
    decoration.focusedBorder = {2, scheme.primary()};
    // OutlinedTextField also takes this border's colour for its error text, so a change here
    // recolours both.
    decoration.errorBorder = {1, error};
    decoration.focusedErrorBorder = {2, error};
    decoration.disabledBorder = {1, DesktopTheme::withOpacity(scheme.onSurface(), 0.12)};
    decoration.textColor = scheme.onSurface();
    decoration.hintColor = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    return decoration;
}

InputDecoration PcDialogStyles::outlinedInputDecoration(const QWidget* context)
{
    return outlinedInputDecoration(context, InputDecorationOptions{});
}
