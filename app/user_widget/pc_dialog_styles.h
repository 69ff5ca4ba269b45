#pragma once

#include "app/model/color_scheme.h"
#include "app/user_widget/dialog_theme.h"
#include "app/user_widget/input_decoration.h"

#include <optional>

class QWidget;

// The dialog look of the application and the outlined decoration of edit dialogs.
class PcDialogStyles {
public:
    struct InputDecorationOptions {
        std::optional<QString> labelText;
        std::optional<QString> hintText;
        std::optional<QString> helperText;
        QIcon prefixIcon;
        bool alignLabelWithHint = false;
    };

    static DialogTheme dialogTheme(const ColorScheme& scheme);
    // The colours come from the theme in force at `context`.
    static InputDecoration outlinedInputDecoration(const QWidget* context, const InputDecorationOptions& options);
    static InputDecoration outlinedInputDecoration(const QWidget* context);
};
