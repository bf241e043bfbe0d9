#pragma once
// The look the touch entry dialogs share (numeric keypad, on-screen keyboard, date and time
// picker): the palette, the dialog's own style, the entry line, white keys, and the Cancel and
// Enter buttons. Buttons never take the focus and are never default, so the entry line keeps the
// focus and Return can never press a button that happened to hold it.
#include <vector>

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

namespace velquor::touch_look {

inline constexpr const char* ACCENT = "#2563ab";
inline constexpr const char* PANEL_BG = "#f0f2f7";
inline constexpr const char* TEXT = "#1e2d4a";
inline constexpr const char* BORDER = "#c8d0e0";

// The dialog's own style; children inherit both unless they set their own.
inline QString dialog_style() { return QStringLiteral("background:%1; color:%2;").arg(PANEL_BG, TEXT); }
inline QString title_style() { return QStringLiteral("font-size:11pt; font-weight:bold; color:%1;").arg(TEXT); }
inline QString hint_style() { return QStringLiteral("font-size:8pt; color:#5a6b8c;"); }
inline QString entry_style(int font_pt, int padding_px) {
    return QStringLiteral("font-size:%1pt; padding:%2px; background:#ffffff; color:%3; border:1px solid %4; "
                          "border-radius:4px;")
        .arg(font_pt)
        .arg(padding_px)
        .arg(TEXT, BORDER);
}
// A white key with the pressed colour.
inline QString key_style(int font_pt) {
    return QStringLiteral("QPushButton { background:#ffffff; color:%1; border:1px solid %2; border-radius:4px; "
                          "font-size:%3pt; } QPushButton:pressed { background:#dce8f8; }")
        .arg(TEXT, BORDER)
        .arg(font_pt);
}

inline QPushButton* no_focus(QPushButton* button) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

inline QPushButton* cancel_button(QWidget* parent) {
    auto* b = no_focus(new QPushButton(QStringLiteral("Cancel"), parent));
    b->setMinimumHeight(44);
    b->setStyleSheet(QStringLiteral("QPushButton { background:#ffffff; color:%1; border:1px solid %2; "
                                    "border-radius:4px; font-size:10pt; }")
                         .arg(TEXT, BORDER));
    return b;
}

inline QPushButton* enter_button(QWidget* parent) {
    auto* b = no_focus(new QPushButton(QStringLiteral("Enter"), parent));
    b->setMinimumHeight(44);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background:%1; color:#ffffff; border-radius:4px; font-size:10pt; "
                       "font-weight:bold; }")
            .arg(ACCENT));
    return b;
}

// The foot row: Cancel on the left (it rejects the dialog), Enter on the right (the caller
// connects it to its commit).
inline QHBoxLayout* cancel_enter_row(QDialog* dialog, QPushButton*& cancel, QPushButton*& enter) {
    auto* row = new QHBoxLayout;
    cancel = cancel_button(dialog);
    enter = enter_button(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    row->addWidget(enter);
    return row;
}

// One key of a touch pad, remembered in `keys` so it can be found by caption.
inline QPushButton* make_key(QWidget* parent, const QString& label, int min_w, int min_h, int font_pt,
                             std::vector<QPushButton*>& keys) {
    auto* key = no_focus(new QPushButton(label, parent));
    key->setMinimumSize(min_w, min_h);
    key->setStyleSheet(key_style(font_pt));
    keys.push_back(key);
    return key;
}

// The key showing this caption, or null.
inline QPushButton* find_key(const std::vector<QPushButton*>& keys, const QString& caption) {
    for (QPushButton* k : keys)
        if (k->text() == caption) return k;
    return nullptr;
}

}  // namespace velquor::touch_look
