#pragma once
// The touch date and time picker: a typed line on top (keeping the keyboard focus, so a physical
// keyboard and Ctrl+V work), a calendar and big ▲/▼ columns for hours, minutes and seconds. Line
// and pickers follow each other; values are DATE_TIME milliseconds of the local wall clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QDate>
#include <QDialog>
#include <QString>
#include <QVBoxLayout>

#include "core/datetime_value.h"

class QCalendarWidget;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace velquor {

class PasteCleaningLineEdit;

// One ▲/▼ column of the time row: a caption, the keys and the two-digit value between them.
class SpinColumn : public QVBoxLayout {
    Q_OBJECT
public:
    SpinColumn(const QString& caption, int maximum, std::function<void()> on_change);

    int value = 0;
    QLabel* _lbl = nullptr;
    QPushButton* _up = nullptr;
    QPushButton* _down = nullptr;

    QPushButton* _key(const QString& label, int step);
    // One step with wrap-around (a wrap never carries into the next column), then on_change.
    void _step(int step);
    // Shows the value; does not call on_change.
    void set(int value);

private:
    int _max;
    std::function<void()> _on_change;
};

class DateTimePickerDialog : public QDialog {
    Q_OBJECT
public:
    // The local wall clock now, in DATE_TIME milliseconds; empty means datetime_value::now_ms.
    using Clock = std::function<std::int64_t()>;
    using DT = std::optional<std::int64_t>;

    // Throws datetime_value::DateTimeRangeError for a limit outside years 1 to 9999.
    DateTimePickerDialog(const QString& title, DT current, const QString& mode = QStringLiteral("Date & Time"),
                         const QString& date_format = QStringLiteral("DD/MM/YYYY"),
                         const QString& time_format = QStringLiteral("HH:MM:SS"), DT min_value = std::nullopt,
                         DT max_value = std::nullopt, QWidget* parent = nullptr, Clock clock = {});

    // Runs the picker modally: (the confirmed value, true), else (current, false). A non-empty
    // `initial` starts the line as if the operator had typed it.
    static std::pair<DT, bool> get_value(QWidget* parent, const QString& title, DT current,
                                         const QString& mode = QStringLiteral("Date & Time"),
                                         const QString& date_format = QStringLiteral("DD/MM/YYYY"),
                                         const QString& time_format = QStringLiteral("HH:MM:SS"),
                                         DT min_value = std::nullopt, DT max_value = std::nullopt,
                                         const QString& initial = {}, Clock clock = {});

    DT value;  // the confirmed value; absent until Enter accepts

    // Exposed for the dialog's tests.
    QString _mode;
    std::string _date_format, _time_format;
    bool _show_seconds = true;
    DT _min, _max;
    bool _syncing = false;
    QDate _base_date;
    QLabel* _hint = nullptr;
    PasteCleaningLineEdit* _display = nullptr;
    QCalendarWidget* _calendar = nullptr;
    std::optional<QDate> _marked_day;
    SpinColumn* _hour = nullptr;
    SpinColumn* _minute = nullptr;
    SpinColumn* _second = nullptr;
    QLabel* _lbl_error = nullptr;
    QPushButton* _btn_now = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_enter = nullptr;

    static QDate _qdate(const datetime_value::CalendarDateTime& dt);
    QString _fmt(DT ms) const;
    void _set_picker(const datetime_value::CalendarDateTime& dt);
    std::int64_t _picked() const;
    void _mark_selected_day();
    void _on_picker_changed();
    // The value of a typed text, filling in what the mode leaves out: the dialog's own formats
    // first, then in Time mode a bare time on the base date, then the shared parser.
    DT _parse_typed(const QString& text) const;
    void _on_text_edited(const QString& text);
    void _set_now();
    void _commit();

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Clock _clock;
    bool _typed_start = false;  // get_value pre-filled the line: the cursor stays at its end
    bool _closed = false;  // _commit accepted already
};

}  // namespace velquor
