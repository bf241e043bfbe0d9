#include "hmi/widgets/report_list_widget.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <QDesktopServices>
#include <QBoxLayout>
#include <QResizeEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/datetime_value.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/widgets/panel_look.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace fs = std::filesystem;

namespace {

bool has_pdf_extension(const std::string& name) {
    if (name.size() < 4) return false;
    // No other character lower-cases to these ASCII letters, so ASCII folding is the whole rule.
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".pdf";
}

std::string local_time_text(double seconds) {
    return datetime_value::local_stamp(static_cast<std::time_t>(std::floor(seconds)));
}

// Rewrites a cell's text, reusing its item: a refresh every few seconds mostly finds the same
// rows, and an unchanged text costs nothing.
void set_cell(QTableWidget* table, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

// The list's header, fitted to the list's width by the font's metrics: "Modified" keeps the width
// of its contents while both columns fit, else the two share the width; a label that still does
// not fit its section ends in an ellipsis instead of being cut.
class FittingHeader : public QHeaderView {
public:
    explicit FittingHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        setTextElideMode(Qt::ElideRight);
        // As a table's own header, but with no bold labels for a chosen row: a bold label is wider
        // than the one its room was measured for.
        setSectionsClickable(true);
        // However narrow the list, its two columns share its width: a column kept at a least
        // width would push the other out of sight.
        setMinimumSectionSize(0);
    }

    void fit() {
        if (count() < 2) return;
        const auto* view = qobject_cast<const QAbstractItemView*>(parentWidget());
        const int dates = view ? view->sizeHintForColumn(1) : 0;
        const int natural = sectionSizeHint(0) + std::max(sectionSizeHint(1), dates);
        const ResizeMode mode = natural > width() ? Stretch : ResizeToContents;
        if (sectionResizeMode(1) != mode) setSectionResizeMode(1, mode);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QHeaderView::resizeEvent(event);
        fit();
    }
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override {
        _painted = rect;
        QHeaderView::paintSection(painter, rect, logical_index);
        _painted = QRect();
    }
    // Only while painting: the section's size hint is measured on the whole label.
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logical_index) const override {
        QHeaderView::initStyleOptionForIndex(option, logical_index);
        if (!_painted.isValid()) return;
        const QRect shown = option->rect;
        option->rect = _painted;
        const int room = style()->subElementRect(QStyle::SE_HeaderLabel, option, this).width();
        option->rect = shown;
        option->text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, room);
    }

private:
    mutable QRect _painted;
};

}  // namespace

std::vector<ReportFile> list_report_files(const std::string& folder) {
    std::vector<ReportFile> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!has_pdf_extension(name)) continue;
        std::error_code time_ec;
        const fs::file_time_type written = fs::last_write_time(it->path(), time_ec);
        if (time_ec) continue;
        const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
        out.push_back({name, it->path().string(), std::chrono::duration<double>(since_epoch).count()});
    }
    std::stable_sort(out.begin(), out.end(), [](const ReportFile& a, const ReportFile& b) { return a.modified > b.modified; });
    return out;
}

ReportListWidget::ReportListWidget(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Reports";
    set_font_size(9);
    resize(300, 220);
    _refresh_timer.setParent(this);
    connect(&_refresh_timer, &QTimer::timeout, this, &ReportListWidget::_refresh_list);
    _lbl_title = [this] { return _made().title; };
    _table = [this] { return _made().table; };
    _lbl_empty = [this] { return _made().empty; };
    _btn_open = [this] { return _made().open; };
    _btn_refresh = [this] { return _made().refresh; };
    // The box is the widget's own look, controls or not; until they are made it is painted from a
    // shared picture, for a sheet of the widget's own costs every widget several KB of rule caches.
    _show_through_container_sheets();
}

const ReportListWidget::Controls& ReportListWidget::_made() {
    _ensure_controls();
    return *_controls;
}

void ReportListWidget::paintEvent(QPaintEvent* event) {
    if (_controls_pending()) {
        QPainter box(this);
        _paint_sheet_box(box, panel_sheet());
    }
    ControlsOnDemandWidget::paintEvent(event);
}

void ReportListWidget::_make_controls() {
    // From here on the sheet, which the controls take too, paints the box.
    _show_through_container_sheets(false);
    Controls c{};
    auto* layout = new QVBoxLayout(this);
    c.title = new QLabel(to_qstring(widget_label), this);
    c.title->setAlignment(Qt::AlignCenter);
    layout->addWidget(c.title);

    c.table = new QTableWidget(0, 2, this);
    c.table->setHorizontalHeader(new FittingHeader(c.table));
    c.table->setHorizontalHeaderLabels({QStringLiteral("Report"), QStringLiteral("Modified")});
    c.table->verticalHeader()->hide();
    c.table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    c.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Every "Modified" text has the same form, so the rows in view are enough to size the column.
    c.table->horizontalHeader()->setResizeContentsPrecision(0);
    c.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    c.table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    connect(c.table, &QTableWidget::doubleClicked, this, &ReportListWidget::_on_row_double_clicked);
    // In a small box the list gives up its height first: the title and the buttons keep theirs.
    c.table->setMinimumHeight(0);
    c.table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    layout->addWidget(c.table, 1);

    c.empty = new QLabel(QStringLiteral("No reports found yet."), this);
    c.empty->setAlignment(Qt::AlignCenter);
    // A narrow box shows the note on more lines.
    c.empty->setWordWrap(true);
    c.empty->setStyleSheet(QStringLiteral("color:#8899bb;"));
    c.empty->hide();
    layout->addWidget(c.empty);

    auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    c.buttons = buttons;
    c.open = new QPushButton(QStringLiteral("Open"), this);
    c.open->setToolTip(QStringLiteral("Open the selected report (double-click a row does the same)."));
    connect(c.open, &QPushButton::clicked, this, &ReportListWidget::_on_open_clicked);
    c.refresh = new QPushButton(QStringLiteral("Refresh"), this);
    connect(c.refresh, &QPushButton::clicked, this, &ReportListWidget::_refresh_list);
    buttons->addWidget(c.open);
    buttons->addWidget(c.refresh);
    layout->addLayout(buttons);

    for (QWidget* w : std::initializer_list<QWidget*>{c.table, c.open, c.refresh}) w->installEventFilter(this);
    apply_panel_look(this, layout);
    _controls = c;
    _update_fonts();
    // A list read before the controls were made.
    if (_listed) _show_files();
    _fit_table();
}

QString ReportListWidget::_controls_look_state() const {
    QString state = _listed ? QStringLiteral("listed") : QStringLiteral("unlisted");
    for (const ReportFile& f : _files)
        state += u'\n' + to_qstring(f.name) + u'\t' + QString::number(f.modified, 'f', 3);
    return state;
}

std::unique_ptr<ControlsOnDemandWidget> ReportListWidget::_controls_prototype() const {
    auto proto = std::make_unique<ReportListWidget>();
    proto->from_dict(to_dict());
    proto->_files = _files;
    proto->_listed = _listed;
    return proto;
}

void ReportListWidget::_update_fonts() {
    if (!_controls) {
        update();
        return;
    }
    const QFont font = _make_font();
    style_panel_caption(_controls->title, font, text_color);
    for (QWidget* w : std::initializer_list<QWidget*>{_controls->table, _controls->open, _controls->refresh, _controls->empty})
        w->setFont(font);
    _fit_table();
}

bool ReportListWidget::eventFilter(QObject* source, QEvent* event) {
    const bool ours = _controls && (source == _controls->table || source == _controls->open || source == _controls->refresh);
    if (ours && _forward_edit_mouse(event)) return true;
    return HMIWidget::eventFilter(source, event);
}

void ReportListWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (value) {
        _refresh_timer.stop();
    } else {
        _refresh_list();
        _refresh_timer.start(REFRESH_MS);
    }
}

std::string ReportListWidget::_project_folder() const {
    const auto* host = window_host<const ProjectFileHost>(window());
    if (!host) return std::string();
    const std::optional<std::string>& file = host->current_file();
    if (!file || file->empty()) return std::string();
    return fs::path(*file).parent_path().string();
}

void ReportListWidget::_refresh_list() {
    const std::string folder = _project_folder();
    std::error_code ec;
    std::vector<ReportFile> files =
        !folder.empty() && fs::is_directory(folder, ec) ? list_report_files(folder) : std::vector<ReportFile>();
    const bool same = files.size() == _files.size() &&
                      std::equal(files.begin(), files.end(), _files.begin(), [](const ReportFile& a, const ReportFile& b) {
                          return a.name == b.name && a.path == b.path && a.modified == b.modified;
                      });
    _files = std::move(files);
    const bool first = !_listed;
    _listed = true;
    if (_controls)
        _show_files();
    else if (!same || first)
        update();
}

void ReportListWidget::_show_files() {
    const auto n = static_cast<int>(_files.size());
    {
        const BulkTableUpdate bulk(_controls->table);
        _controls->table->setRowCount(n);
        for (int r = 0; r < n; ++r) {
            const ReportFile& f = _files[static_cast<std::size_t>(r)];
            set_cell(_controls->table, r, 0, to_qstring(f.name));
            set_cell(_controls->table, r, 1, to_qstring(local_time_text(f.modified)));
        }
    }
    _fit_table();
}

void ReportListWidget::_fit_table() {
    if (!_controls) return;
    const Controls& c = *_controls;
    const bool none_found = _listed && _files.empty();
    // The room the caption and the buttons leave: they keep theirs, the list gives up its own.
    const QLayout* box = layout();
    const QMargins m = box->contentsMargins();
    // The buttons stand one above the other in a box too narrow for them side by side.
    const int across = width() - m.left() - m.right();
    const int side_by_side = c.open->sizeHint().width() + c.buttons->spacing() + c.refresh->sizeHint().width();
    const QBoxLayout::Direction direction = side_by_side > across ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (c.buttons->direction() != direction) c.buttons->setDirection(direction);
    const int buttons = c.buttons->sizeHint().height();
    const int room = height() - m.top() - m.bottom() - c.title->sizeHint().height() - buttons - 2 * box->spacing();
    const int needs = c.table->horizontalHeader()->sizeHint().height() +
                      c.table->verticalHeader()->defaultSectionSize() + 2 * c.table->frameWidth();
    c.table->setVisible(!none_found && room >= needs);
    c.empty->setVisible(none_found);
    static_cast<FittingHeader*>(c.table->horizontalHeader())->fit();
}

void ReportListWidget::resizeEvent(QResizeEvent* event) {
    ControlsOnDemandWidget::resizeEvent(event);
    _fit_table();
}

void ReportListWidget::_open_file(const std::string& path) {
    // Only ever a local-file URL for the desktop's viewer: no shell, no command line.
    QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(path)));
}

void ReportListWidget::_on_open_clicked() {
    if (edit_mode() || !_controls) return;
    const int row = _controls->table->currentRow();
    if (row >= 0 && row < static_cast<int>(_files.size())) _open_file(_files[static_cast<std::size_t>(row)].path);
}

void ReportListWidget::_on_row_double_clicked(const QModelIndex& index) {
    if (edit_mode()) return;
    const int row = index.row();
    if (row >= 0 && row < static_cast<int>(_files.size())) _open_file(_files[static_cast<std::size_t>(row)].path);
}

void ReportListWidget::refresh_labels() {
    if (_controls)
        _controls->title->setText(to_qstring(widget_label));
    else
        update();
}

void ReportListWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    refresh_labels();
}

}  // namespace velquor
