#pragma once
// The widget palette: every screen widget type in five categories, dragged from here onto the
// canvas, plus two action rows (the popup dialog manager and the Connect Pipe tool).
//
// PALETTE_CATEGORIES is also the studio's table of display names for widget types; other panels
// take a type's name from widget_display_name().
//
// A widget row is enabled exactly when WIDGET_REGISTRY holds its type, so a family's rows come
// alive once it is registered; refresh() re-reads the registry. A disabled row drags nothing.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QLabel>
#include <QPoint>
#include <QWidget>

class QListWidget;
class QListWidgetItem;

namespace velquor {

inline constexpr const char* ACTION_OPEN_DIALOGS = "__open_dialogs__";
inline constexpr const char* ACTION_CONNECT_PIPE = "__connect_pipe__";

struct PaletteEntry {
    const char* display_name;
    const char* class_name;  // a WIDGET_REGISTRY key, or an action marker
    const char* icon;        // text, not an image
};

struct PaletteCategory {
    const char* name;
    std::span<const PaletteEntry> entries;
};

extern const std::array<PaletteCategory, 5> PALETTE_CATEGORIES;

// True for the two action markers.
bool is_palette_action(std::string_view class_name);
// The display name of the catalogue entry for this class name; the class name itself when no
// entry has it.
std::string widget_display_name(std::string_view class_name);

class Palette : public QWidget {
    Q_OBJECT

public:
    explicit Palette(QWidget* parent = nullptr);

    // Shows the armed (accent background, white text) or disarmed look on the Connect Pipe row.
    void set_connect_pipe_active(bool active);
    // Re-reads which widget types are registered (and whether anyone handles "Dialogs…") and
    // enables the rows accordingly.
    void refresh();

    bool eventFilter(QObject* source, QEvent* event) override;

    // Read by the host and the tests; changed only by the palette.
    std::vector<QListWidget*> _lists;
    QListWidgetItem* _connect_pipe_item = nullptr;
    std::optional<QPoint> _drag_start;
    QListWidget* _drag_list = nullptr;

signals:
    void open_dialogs_requested();
    void connect_pipe_toggled();

private:
    void _on_item_clicked(QListWidgetItem* item);
};

// The heading row of one category.
class CategoryHeader : public QLabel {
    Q_OBJECT

public:
    explicit CategoryHeader(const QString& text, QWidget* parent = nullptr);
};

}  // namespace velquor
