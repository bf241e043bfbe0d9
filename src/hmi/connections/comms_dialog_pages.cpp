// The four connection pages of the dialog and the previews of the Mitsubishi and Soft-PLC lists.
#include <algorithm>

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "comms/drivers/mitsubishi_driver.h"
#include "hmi/connections/comms_dialog.h"
#include "session/project/comms_dialog_readers.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Builds the widgets of each connection page and keeps the ones needed later in the dialog's
// members, where the import and preview code finds them. A builder starts from new_page, adds its
// settings, then gets its import group from import_box and copies the pointers out of the returned
// struct. Browse buttons are made first, because import_box lays them out beside the path field.
// The AB page must be built before the Mitsubishi page, which copies a tooltip from it. The
// refresh methods redraw a page's list and count label from its stored tags, so they need that
// page built.
const QString NAME_TIP = QStringLiteral(
    "Prefixes every tag imported below as \"PLCName:TagName\" -- lets tags from multiple PLC connections coexist "
    "in the same project without name collisions. Leave blank to import tag names as-is (matches old "
    "projects/single-PLC setups).");
// Shown through rich_label as rich text, so the column names can be bold. The column names here
// must stay in step with what the workbook reader accepts.
const QString AB_IMPORT_HELP = QStringLiteral(
    "Excel alternative -- same TAGS_List sheet as Project \u2192 Import Tags from Excel (blank template: Tags "
    "(Excel) \u2192 Download Blank Tags Excel Template). Required: <b>Element</b>, <b>Data Type</b>. Optional: "
    "<b>UDT_Name</b>, <b>DIM</b>, <b>ADDRESS</b>, <b>UDT_Type</b>, <b>Description</b>, <b>Initial Value</b>. Rows "
    "sharing a UDT_Name become one UDT instance; a blank ADDRESS matches the PLC tag of the same dotted name.");
// Angle brackets meant for the reader are written as &lt; and &gt;, since the label parses this as
// rich text and would take a bare <n> for a tag.
const QString S7_ADDRESS_HINT = QStringLiteral(
    "Tag format for Data Blocks:<br>&nbsp;&nbsp;<code>DB&lt;n&gt;.&lt;byte_offset&gt;.TYPE</code><br>"
    "Types:&nbsp;<code>REAL&nbsp;INT&nbsp;DINT&nbsp;BOOL.&lt;bit&gt;</code><br>Examples:&nbsp;"
    "<code>DB1.0.REAL</code>&nbsp;&nbsp;<code>DB2.4.BOOL.3</code>");
// The array rule by example: a row named Temp with Array Dim 3 stands for Temp[0], Temp[1] and
// Temp[2].
const QString S7_IMPORT_HELP = QStringLiteral(
    "Columns (header row required): <b>Name</b>, <b>Data Type</b>, <b>Address</b>, Description, Array Dim.<br>"
    "Address must be <code>DB&lt;n&gt;.&lt;byte_offset&gt;.TYPE</code> \u2014 e.g. <code>DB1.0.REAL</code>, "
    "<code>DB2.4.BOOL.3</code>.<br>Array Dim &gt; 1 auto-generates <code>Name[0]..Name[N-1]</code> at "
    "auto-incremented offsets.");
// The same text names different points: X17 is input 15 when read as octal and input 23 when read
// as hex, so the series has to match the controller.
const QString MITS_SERIES_TIP = QStringLiteral(
    "iQ-F / FX5 numbers X/Y inputs and outputs in octal (X0-X7, X10\u2026); Q/L/iQ-R use hex (X0-XF, X10\u2026).");
const QString MITS_ADDRESS_HINT = QStringLiteral(
    "Address examples: <code>D100</code>&nbsp; <code>D100:DINT</code>&nbsp; <code>D200:REAL</code>&nbsp; "
    "<code>D100.3</code>&nbsp; <code>M0</code>&nbsp; <code>X17</code>&nbsp; <code>W1A0</code>");
const QString MITS_IMPORT_HELP = QStringLiteral(
    "GX Works3: Global Label \u2192 right-click \u2192 export to <b>XML</b>. Only labels with a device in the "
    "<b>Assign (Device/Label)</b> column (e.g. D100, M0) can be read by the HMI \u2014 unassigned labels are "
    "skipped. CSV alternative: <b>Name</b>, <b>Data Type</b>, <b>Address</b>, Description, Array Dim.");
// Plain text, unlike the help strings: its label is set to Qt::PlainText, so markup added here
// would show literally.
const QString SOFT_PLC_INTRO = QStringLiteral(
    "Soft-PLC is an in-memory \"PLC\" running inside this same device -- there is nothing to dial into, so no "
    "network settings are needed. Its tags are driven by the Logic Editor, a Recipe load, or a widget's own "
    "Run-mode write, exactly like any other tag.");
const QString SOFT_PLC_NAME_TIP = QStringLiteral(
    "Optional -- if set, prefixes every tag imported below as \"Name:TagName\", same role as the PLC Name field "
    "on the AB PLC/Siemens tabs. Left blank (the default), imported Soft-PLC tags keep their plain names with no "
    "prefix.");
const QString SOFT_PLC_IMPORT_HELP = QStringLiteral(
    "Same TAGS_List sheet as Project \u2192 Import Tags from Excel (blank template: Tags (Excel) \u2192 Download "
    "Blank Tags Excel Template). Required: <b>Element</b>, <b>Data Type</b>. Optional: <b>UDT_Name</b>, "
    "<b>DIM</b>, <b>ADDRESS</b>, <b>UDT_Type</b>, <b>Description</b>, <b>Initial Value</b>. Rows sharing a "
    "UDT_Name become one UDT instance (type created if new); DIM &gt; 1 makes an array.");

// Starting text of the host field on each of the network pages; the Soft-PLC page has no such
// field.
const QString DEFAULT_HOST = QStringLiteral("192.168.1.1");

// Returns the page and, through the reference, its layout. The page has no parent yet, so whoever
// calls the builder has to place it in a widget that will own it.
QWidget* new_page(QVBoxLayout*& layout) {
    auto* page = new QWidget;
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    return page;
}

// Fixes the format to rich text instead of leaving Qt to guess it from the content, so entities
// such as &nbsp; are resolved in each text passed here.
QLabel* rich_label(const QString& text, const QString& style, bool wrap = true) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(wrap);
    l->setStyleSheet(style);
    return l;
}

QPushButton* action_button(const QString& text, int width) {
    auto* b = new QPushButton(text);
    // Set before the width is measured, so that the size hint takes the style's padding and font
    // into account.
    b->setStyleSheet(CommsDialog::BTN_ACTION);
    // At least `width`, and as wide as its text needs in the user's font.
    b->setFixedWidth(std::max(width, b->sizeHint().width()));
    // Push buttons in a QDialog are auto-default, so without this Enter in a line edit could
    // trigger a browse button and open a file box.
    b->setAutoDefault(false);
    return b;
}

// A browse button whose reader is not built yet stays disabled and says so.
void mark_unavailable(QPushButton* button, bool available, const QString& reader) {
    // An available reader leaves the button as it was. Otherwise the name in `reader` is put into
    // the tip, so the user learns which part is absent.
    if (available) return;
    button->setEnabled(false);
    button->setToolTip(CommsDialog::NOT_AVAILABLE_TIP.arg(reader));
}

// Plain pointers handed back by import_box. The struct owns nothing and may go out of scope once
// they are copied, as the widgets belong to the group box.
struct ImportBox {
    QGroupBox* box;
    QLineEdit* path;
    QLabel* count;
    QListWidget* list;
};

// The buttons must be created by the caller, which keeps and connects them; this only places them
// after the path field. A max_list_height of 0 leaves the list's height uncapped.
ImportBox import_box(const QString& title, const QString& help, const std::vector<QPushButton*>& buttons,
                     int max_list_height) {
    ImportBox b{new QGroupBox(title), nullptr, nullptr, nullptr};
    auto* v = new QVBoxLayout(b.box);
    v->addWidget(rich_label(help, CommsDialog::STYLE_HELP));
    auto* row = new QHBoxLayout;
    b.path = _le(QString(), QStringLiteral("No file selected"));
    // The field only displays the chosen file. Typing a path would import nothing, because the
    // imports start from the browse buttons.
    b.path->setReadOnly(true);
    row->addWidget(b.path);
    for (QPushButton* button : buttons) row->addWidget(button);
    // Adding the row to the group's layout also gives the path field and buttons their parent;
    // until then they have none.
    v->addLayout(row);
    b.count = new QLabel(QStringLiteral("No tags loaded."));
    // Neutral until an import has been tried; the preview code later switches this label to the
    // success or failure style.
    b.count->setStyleSheet(CommsDialog::STYLE_NEUTRAL);
    v->addWidget(b.count);
    b.list = new QListWidget;
    b.list->setFont(QFont(QStringLiteral("Consolas"), 9));
    // The list is a preview only: rows can be scrolled but not selected, and with no focus policy
    // the Tab key passes over it.
    b.list->setSelectionMode(QAbstractItemView::NoSelection);
    b.list->setFocusPolicy(Qt::NoFocus);
    if (max_list_height > 0) b.list->setMaximumHeight(max_list_height);
    v->addWidget(b.list);
    return b;
}

// A missing key or a value of another type reads as an empty string, so an odd tag still gets its
// row in the preview.
QString page_text_of(const Json& tag, const char* key) {
    const auto it = tag.find(key);
    return it != tag.end() && it->is_string() ? to_qstring(it->get<std::string>()) : QString();
}

}  // namespace

// Has to run before _build_mitsubishi_tab, which reads the tooltip of the _ab_plc_name field made
// here.
QWidget* CommsDialog::_build_ab_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);

    auto* conn = new QGroupBox(QStringLiteral("EtherNet/IP Connection"));
    auto* form = new QFormLayout(conn);
    _ab_plc_name = _le(QString(), QStringLiteral("e.g. PLC1"));
    _ab_plc_name->setToolTip(NAME_TIP);
    form->addRow(QStringLiteral("PLC Name:"), _ab_plc_name);
    _ab_host = _le(DEFAULT_HOST);
    form->addRow(QStringLiteral("PLC IP Address:"), _ab_host);
    // The arguments are value, minimum, maximum: the slot starts at 0 and can go up to 17.
    _ab_slot = _spin(0, 0, 17);
    form->addRow(QStringLiteral("Processor Slot:"), _ab_slot);
    layout->addWidget(conn);

    const MainTagFileReaders& readers = main_tag_file_readers();
    _ab_browse_l5x_btn = action_button(QStringLiteral("Browse L5X\u2026"), 100);
    // The reader table is checked once, while the page is built. A reader registered afterwards
    // does not enable the button of a dialog that is already open.
    mark_unavailable(_ab_browse_l5x_btn, static_cast<bool>(readers.l5x), QStringLiteral("the L5X reader"));
    connect(_ab_browse_l5x_btn, &QPushButton::clicked, this, &CommsDialog::_browse_l5x);
    _ab_browse_excel_btn = action_button(QStringLiteral("Browse Excel\u2026"), 100);
    mark_unavailable(_ab_browse_excel_btn, static_cast<bool>(readers.tags_workbook),
                     QStringLiteral("the tag workbook reader"));
    connect(_ab_browse_excel_btn, &QPushButton::clicked, this, &CommsDialog::_browse_ab_excel);
    // One group serves both file kinds, so an L5X and an Excel import share the path field, count
    // and list, and the later one replaces the tags of the earlier.
    const ImportBox box = import_box(QStringLiteral("Import Tags from .L5X File or Excel (.xlsx)"), AB_IMPORT_HELP,
                                     {_ab_browse_l5x_btn, _ab_browse_excel_btn}, 140);
    _ab_import_path = box.path;
    _ab_tag_count = box.count;
    _ab_tag_list = box.list;
    layout->addWidget(box.box);

    // Takes up the spare height, so the groups stay at the top of a tall dialog instead of
    // spreading out.
    layout->addStretch();
    return page;
}

QWidget* CommsDialog::_build_siemens_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);

    auto* conn = new QGroupBox(QStringLiteral("S7 Connection (snap7)"));
    auto* form = new QFormLayout(conn);
    _s7_plc_name = _le(QString(), QStringLiteral("e.g. PLC2"));
    _s7_plc_name->setToolTip(NAME_TIP);
    form->addRow(QStringLiteral("PLC Name:"), _s7_plc_name);
    _s7_host = _le(DEFAULT_HOST);
    form->addRow(QStringLiteral("PLC IP Address:"), _s7_host);
    _s7_rack = _spin(0, 0, 7);
    form->addRow(QStringLiteral("Rack:"), _s7_rack);
    // Starts at slot 1 within 0 to 31, whereas the rack above starts at 0 within 0 to 7.
    _s7_slot = _spin(1, 0, 31);
    form->addRow(QStringLiteral("Slot:"), _s7_slot);
    layout->addWidget(conn);
    layout->addWidget(rich_label(S7_ADDRESS_HINT, STYLE_HINT));

    _s7_browse_btn = action_button(QStringLiteral("Browse\u2026"), 80);
    // The button is enabled without a look at the reader table, since the CSV import calls
    // import_s7_csv directly.
    connect(_s7_browse_btn, &QPushButton::clicked, this, &CommsDialog::_browse_s7_csv);
    const ImportBox box = import_box(QStringLiteral("Bulk Import Tags from CSV"), S7_IMPORT_HELP, {_s7_browse_btn}, 120);
    _s7_csv_path = box.path;
    _s7_tag_count = box.count;
    _s7_tag_list = box.list;
    layout->addWidget(box.box);

    layout->addStretch();
    return page;
}

QWidget* CommsDialog::_build_mitsubishi_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);

    auto* conn = new QGroupBox(QStringLiteral("MC Protocol (SLMP) Connection"));
    auto* form = new QFormLayout(conn);
    _mits_plc_name = _le(QString(), QStringLiteral("e.g. PLC3"));
    // Copied from the AB field so the two pages show the same text. That field must already exist
    // here, or this dereferences a null pointer.
    _mits_plc_name->setToolTip(_ab_plc_name->toolTip());
    form->addRow(QStringLiteral("PLC Name:"), _mits_plc_name);
    _mits_host = _le(DEFAULT_HOST);
    form->addRow(QStringLiteral("PLC IP Address:"), _mits_host);
    // The range leaves out port 0, so the spin box cannot give a number that no connection can
    // use.
    _mits_port = _spin(5007, 1, 65535);
    form->addRow(QStringLiteral("Port:"), _mits_port);
    _mits_series = new QComboBox;
    // Only names from the list can be chosen, which matters because the current text itself is
    // passed to the import as the series.
    _mits_series->setEditable(false);
    // Offered from the driver's own table, so the two never disagree.
    for (const auto& series : MitsubishiDriver::SERIES) _mits_series->addItem(to_qstring(series.name));
    _mits_series->setToolTip(MITS_SERIES_TIP);
    form->addRow(QStringLiteral("PLC Series:"), _mits_series);
    layout->addWidget(conn);
    layout->addWidget(rich_label(MITS_ADDRESS_HINT, STYLE_HINT));

    _mits_browse_xml_btn = action_button(QStringLiteral("Browse XML\u2026"), 100);
    connect(_mits_browse_xml_btn, &QPushButton::clicked, this, &CommsDialog::_browse_mits_xml);
    _mits_browse_csv_btn = action_button(QStringLiteral("Browse CSV\u2026"), 100);
    connect(_mits_browse_csv_btn, &QPushButton::clicked, this, &CommsDialog::_browse_mits_csv);
    // Both buttons end in _import_mits, so XML and CSV share this path field, count and list.
    const ImportBox box = import_box(QStringLiteral("Import Tags from GX Works3 Global Labels"), MITS_IMPORT_HELP,
                                     {_mits_browse_xml_btn, _mits_browse_csv_btn}, 140);
    _mits_import_path = box.path;
    _mits_tag_count = box.count;
    _mits_tag_list = box.list;
    layout->addWidget(box.box);

    layout->addStretch();
    return page;
}

QWidget* CommsDialog::_build_soft_plc_tab() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = new_page(layout);

    auto* intro = new QLabel(SOFT_PLC_INTRO);
    // Keeps the quotes and dashes of the intro literal; the help text further down uses rich text
    // instead.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setStyleSheet(STYLE_HELP);
    layout->addWidget(intro);

    auto* name_box = new QGroupBox(QStringLiteral("Name"));
    auto* form = new QFormLayout(name_box);
    _soft_plc_name = _le(QString(), QStringLiteral("optional, e.g. Soft_PLC"));
    _soft_plc_name->setToolTip(SOFT_PLC_NAME_TIP);
    form->addRow(QStringLiteral("PLC Name:"), _soft_plc_name);
    layout->addWidget(name_box);

    _soft_plc_browse_excel_btn = action_button(QStringLiteral("Browse Excel\u2026"), 100);
    // The same check as for the AB page's Excel button: both pages read their workbooks through
    // one reader.
    mark_unavailable(_soft_plc_browse_excel_btn, static_cast<bool>(main_tag_file_readers().tags_workbook),
                     QStringLiteral("the tag workbook reader"));
    connect(_soft_plc_browse_excel_btn, &QPushButton::clicked, this, &CommsDialog::_browse_soft_plc_excel);
    // The 0 leaves the list without a height cap, so it can use the room that this page's few
    // settings leave free.
    const ImportBox box =
        import_box(QStringLiteral("Import Tags from Excel (.xlsx)"), SOFT_PLC_IMPORT_HELP, {_soft_plc_browse_excel_btn}, 0);
    _soft_plc_xlsx_path = box.path;
    _soft_plc_tag_count = box.count;
    _soft_plc_tag_list = box.list;
    // The stretch factor gives the import group the spare height, which is why this page has no
    // addStretch at the end.
    layout->addWidget(box.box, 1);
    return page;
}

// Redraws the whole preview from _mits_imported_tags. The skipped count describes a single import
// and is not stored, so a call without it shows the tags with no word about skipped labels.
void CommsDialog::_refresh_mits_tag_preview(qsizetype n_skipped) {
    // Deletes the old items as well, since the list owns them; without it each refresh would add
    // the tags again below the earlier rows.
    _mits_tag_list->clear();
    for (const Json& tag : _mits_imported_tags) {
        const QString name = page_text_of(tag, "name");
        auto* item = new QListWidgetItem(name + QStringLiteral("  (") + page_text_of(tag, "data_type") +
                                             QStringLiteral(")  \u2192  ") + page_text_of(tag, "plc_address"),
                                         _mits_tag_list);
        const QString description = page_text_of(tag, "description");
        // The description is the more useful hint, but an empty tooltip would show nothing, so the
        // name stands in for it.
        item->setToolTip(description.isEmpty() ? name : description);
    }
    // Counted from the rows just added, one for each stored tag, so the label agrees with what the
    // list shows.
    const auto n = static_cast<qsizetype>(_mits_tag_list->count());
    auto labels = [](qsizetype k) {
        return QString::number(k) + (k == 1 ? QStringLiteral(" label") : QStringLiteral(" labels"));
    };
    if (n != 0) {
        QString text = tag_count_phrase(n);
        // With 12 tags and 1 skipped label, the count phrase for 12 is followed by "  (1 label
        // skipped)"; with 3 skipped it ends in "  (3 labels skipped)".
        if (n_skipped != 0) text += QStringLiteral("  (") + labels(n_skipped) + QStringLiteral(" skipped)");
        _mits_tag_count->setText(text);
        _mits_tag_count->setStyleSheet(STYLE_SUCCESS);
    } else if (n_skipped != 0) {
        // No tags but some skipped labels means a file was read and nothing in it was usable, for
        // example "No usable tags — 4 labels skipped." That is shown as a failure, unlike a page
        // with nothing loaded.
        _mits_tag_count->setText(QStringLiteral("No usable tags \u2014 ") + labels(n_skipped) +
                                 QStringLiteral(" skipped."));
        _mits_tag_count->setStyleSheet(STYLE_FAILURE);
    } else {
        // Puts back the text and style that import_box gave the label, for a list that is empty
        // with nothing skipped.
        _mits_tag_count->setText(QStringLiteral("No tags loaded."));
        _mits_tag_count->setStyleSheet(STYLE_NEUTRAL);
    }
}

// Works from _soft_plc_imported_tags alone, so that member has to be set before the call. Rows
// show name and type without an address, as the tags live in memory.
void CommsDialog::_refresh_soft_plc_tag_preview() {
    _soft_plc_tag_list->clear();
    for (const Json& tag : _soft_plc_imported_tags) {
        const QString name = page_text_of(tag, "name");
        auto* item =
            new QListWidgetItem(name + QStringLiteral("  (") + page_text_of(tag, "data_type") + ')', _soft_plc_tag_list);
        item->setToolTip(name);
    }
    // An empty list gets the same neutral text as a fresh page, and any other gets the count of
    // stored tags, which equals the number of rows drawn above.
    if (_soft_plc_imported_tags.empty()) {
        _soft_plc_tag_count->setText(QStringLiteral("No tags loaded."));
        _soft_plc_tag_count->setStyleSheet(STYLE_NEUTRAL);
    } else {
        _soft_plc_tag_count->setText(tag_count_phrase(static_cast<qsizetype>(_soft_plc_imported_tags.size())));
        _soft_plc_tag_count->setStyleSheet(STYLE_SUCCESS);
    }
}

}  // namespace velquor
