// The Add Tag / Edit Tag dialog: one form for a single tag, an array, a UDT instance (or an
// array of instances) or a batch of bit tags split from an integer word. Input is checked only
// after OK; a refused entry shows a warning, changes nothing and opens the form again as typed.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "core/address_utils.h"
#include "core/error_log.h"
#include "core/name_characters.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/udt_services.h"
#include "hmi/tools/unsaved_work.h"
#include "hmi/whole_text.h"

namespace velquor {

namespace {

// White face and border for the entry fields, which would otherwise blend into the light
// background that the dialog's own style sheet hands down to its children.
const QString FIELD_STYLE = QStringLiteral("background:#ffffff; border:1px solid #c8d0e0; padding:3px;");
const QString SMALL_BLUE = QStringLiteral(
    "QPushButton { background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:2px 8px; }");
const QString OK_ROW_STYLE =
    QStringLiteral("QPushButton { background:#2563ab; color:white; padding:4px 14px; border-radius:4px; }");

const QString TIP_ADDRESS = QStringLiteral(
    "The real PLC register/address this tag reads and writes.\n"
    "Left blank, the Name itself is used as the address — this matches\n"
    "Allen-Bradley symbolic tags and Simulator sim: patterns, which\n"
    "already use the tag name directly.\n"
    "\n"
    "Mitsubishi: D100, D100:DINT, D100:REAL, D100.3, M0, X17,\n"
    "D100:STRING[20] (20 characters in D100-D110).");
const QString TIP_DIM_ADD = QStringLiteral(
    "1 = single value.\n"
    ">1 creates that many indexed tags (Name[0]..Name[N-1]) for an array,\n"
    "each mapped to a following PLC address (register/offset/subscript,\n"
    "auto-incremented per element depending on the address format).");
const QString TIP_DIM_FIXED = QStringLiteral(
    "This tag wasn't created as an array (Array Dim was 1), so it can't\n"
    "be resized here -- converting it to one would mean renaming it to\n"
    "\"Name[0]\", which could break any widget or routine that already\n"
    "references its current name. Delete and re-add it as an array\n"
    "instead if you need that.");
const QString TIP_INITIAL = QStringLiteral(
    "The value this tag starts at when Run mode begins, before any\n"
    "real PLC read/write has happened for it. Left blank, it uses the\n"
    "ordinary zero/false/empty default for its Data Type.");
const QString TIP_RETENTIVE = QStringLiteral(
    "For an Internal tag or a Soft_PLC tag (no real external PLC behind\n"
    "it): its value normally lives only in memory and resets to its\n"
    "Initial Value (or 0) every time Run mode / the Runtime restarts.\n"
    "Checked (the default), its last written value is saved to disk and\n"
    "restored on the next start, the same way a real PLC's retentive\n"
    "memory would. Has no effect on a tag routed to a real external PLC --\n"
    "that PLC's own memory already decides whether it retains.");
const QString TIP_INTERNAL = QStringLiteral(
    "Keeps this tag's value inside the HMI itself instead of a PLC\n"
    "register, whatever the main connection is (AB, Siemens,\n"
    "Mitsubishi, Soft-PLC, Simulation or none). Widgets, Logic routines,\n"
    "recipes and logs read and write it like any other tag.\n"
    "PLC Address is not used.");

// For messages and tooltips: the name goes through shown_name, so the quoted text is for reading
// and must not be used to look a tag up.
QString dq(const std::string& s) { return QStringLiteral("\"") + shown_name(s) + QStringLiteral("\""); }

// A record that is no object, lacks the key or holds a falsy value gives false alike, so callers
// need not tell a missing flag from a cleared one. The contains test has to come before the
// subscript, because the record is const and the key cannot be added on reading.
bool truthy_key(const Json& rec, const char* key) { return rec.is_object() && rec.contains(key) && is_truthy(rec[key]); }

// Used for Description and Initial Value, so outer blanks are not stored: "  ready " becomes
// "ready", and a field of blanks counts as empty.
QString stripped(const QLineEdit* e) { return e->text().trimmed(); }

}  // namespace

// Builds the form on a stack dialog, fills it from a snapshot of the record and runs it in a loop.
// The signal handlers keep the preview and the enabled states in step; the apply lambda does the
// checking and the writing, either after OK or from the draft when the form must be kept. Many
// lambdas capture locals by reference, which holds because the dialog runs entirely inside this
// call.
void TagBrowserPanel::_show_tag_dialog(std::optional<std::size_t> existing) {
    // A position past the end means add, not an error: with 5 tags, existing = 5 opens the Add
    // form. The test for a value comes first, as an empty optional must not be dereferenced.
    const bool edit = existing.has_value() && *existing < _tags->size();
    // A copy, not a reference: a resize can move records while this call runs, and OK later
    // compares the edited record with this state to see whether anything changed. In add mode it
    // is an empty object, so the same lines can fill the fields in both modes.
    const Json rec = edit ? (*_tags)[*existing] : Json::object();
    const UdtServices* udt = udt_services();

    QDialog dlg(this);
    dlg.setWindowTitle(edit ? QStringLiteral("Edit Tag") : QStringLiteral("Add Tag"));
    dlg.setMinimumWidth(320);
    dlg.setStyleSheet(QStringLiteral("background:#f5f6fa; color:#1e2d4a;"));
    auto* outer = new QVBoxLayout(&dlg);
    auto* form = new QFormLayout;
    form->setVerticalSpacing(8);
    outer->addLayout(form);

    auto* e_name = new QLineEdit(shown_name(json_text(rec, "name")), &dlg);
    e_name->setObjectName(QStringLiteral("e_name"));
    e_name->setPlaceholderText(QStringLiteral("e.g. Line1.Temp"));
    e_name->setStyleSheet(FIELD_STYLE);
    form->addRow(QStringLiteral("Name:"), e_name);

    // Pressing "Rename Instance…" closes the dialog and hands over to the instance rename.
    bool rename_instance_requested = false;
    const std::string rec_instance = json_text(rec, "udt_instance");
    if (edit && !rec_instance.empty()) {
        auto* row = new QWidget(&dlg);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* lbl = new QLabel(shown_name(rec_instance) + to_qstring("  (" + json_text(rec, "udt_type") + ")"), row);
        lbl->setStyleSheet(QStringLiteral("color:#4a5d80;"));
        h->addWidget(lbl, 1);
        auto* btn = new QPushButton(QStringLiteral("Rename Instance…"), row);
        btn->setObjectName(QStringLiteral("btn_rename_instance"));
        btn->setToolTip(QStringLiteral("Rename the whole UDT instance -- every element tag and every reference to them."));
        btn->setStyleSheet(SMALL_BLUE);
        btn->setEnabled(udt != nullptr);
        // The flag is set before reject, since reject ends exec and the loop at the end tells this
        // exit from a plain Cancel by the flag. Going through reject also means that OK's checks
        // do not run, so other edits typed in the form are dropped before the instance rename
        // starts.
        connect(btn, &QPushButton::clicked, &dlg, [&] {
            rename_instance_requested = true;
            dlg.reject();
        });
        h->addWidget(btn);
        form->addRow(QStringLiteral("UDT Instance:"), row);
    }

    auto* type_row = new QWidget(&dlg);
    auto* type_layout = new QHBoxLayout(type_row);
    type_layout->setContentsMargins(0, 0, 0, 0);
    auto* cb_type = new QComboBox(type_row);
    cb_type->setObjectName(QStringLiteral("cb_type"));
    for (std::string_view t : TAG_DATA_TYPES) cb_type->addItem(to_qstring(t));
    type_layout->addWidget(cb_type, 1);
    QPushButton* btn_udt_types = nullptr;
    // UDT types are offered in add mode alone. The edit form does not call populate_udt_types, so
    // selected_udt is empty there and editing cannot turn a plain tag into an instance.
    if (!edit) {
        btn_udt_types = new QPushButton(QStringLiteral("UDT Types…"), type_row);
        btn_udt_types->setObjectName(QStringLiteral("btn_udt_types"));
        btn_udt_types->setToolTip(QStringLiteral("Create or edit structured data types (UDTs) and their elements.\n"
                                                 "A new tag of a UDT type gets one tag per element, e.g. Motor1.Speed."));
        btn_udt_types->setStyleSheet(SMALL_BLUE);
        // The types manager belongs to the UDT service; without it the button stays off.
        btn_udt_types->setEnabled(udt != nullptr);
        type_layout->addWidget(btn_udt_types);
    } else {
        // findText returns -1 for a stored type that the box does not list; entry 0 is then
        // selected, so OK has a current text to read.
        const int at = cb_type->findText(to_qstring(json_text(rec, "data_type")));
        cb_type->setCurrentIndex(at >= 0 ? at : 0);
    }
    form->addRow(QStringLiteral("Data Type:"), type_row);

    auto* lbl_udt_preview = new QLabel(&dlg);
    lbl_udt_preview->setObjectName(QStringLiteral("lbl_udt_preview"));
    lbl_udt_preview->setWordWrap(true);
    lbl_udt_preview->setStyleSheet(QStringLiteral("color:#4a5d80; font-size:8pt;"));
    lbl_udt_preview->hide();
    form->addRow(QString(), lbl_udt_preview);

    auto* e_addr = new QLineEdit(shown_name(json_text(rec, "plc_address")), &dlg);
    e_addr->setObjectName(QStringLiteral("e_addr"));
    e_addr->setPlaceholderText(
        QStringLiteral("optional — e.g. HR:40001, DB1.0.REAL, D100:STRING[20], or PLC tag path"));
    e_addr->setToolTip(TIP_ADDRESS);
    e_addr->setStyleSheet(FIELD_STYLE);
    form->addRow(QStringLiteral("PLC Address:"), e_addr);

    // Array context of the edited record: its base, own index and the group's size by name.
    std::optional<std::string> array_base;
    std::int64_t own_index = 0;
    std::int64_t element_count = 1;
    if (edit) {
        // For a tag named "Temp[3]" with siblings Temp[0] to Temp[4] this gives base "Temp", own
        // index 3 and a count of 5. The siblings are keyed by index, so two records with one index
        // count once. A name without an index leaves array_base empty, which later switches
        // resizing off.
        if (const auto element = _array_element(json_text(rec, "name"))) {
            array_base = element->first;
            own_index = element->second;
            element_count = static_cast<std::int64_t>(_array_siblings(*_tags, element->first).size());
        }
    }
    auto* s_dim = new QSpinBox(&dlg);
    s_dim->setObjectName(QStringLiteral("s_dim"));
    s_dim->setRange(1, 999);
    s_dim->setStyleSheet(FIELD_STYLE);
    if (!edit) {
        s_dim->setValue(1);
        s_dim->setToolTip(TIP_DIM_ADD);
    } else if (array_base) {
        // The minimum is taken before the cast, so a large count cannot be cut down to a wrong
        // int. A group of 1200 shows 999; shown_dim is then 999 too, and OK without touching the
        // box leaves the 1200 elements alone.
        s_dim->setValue(static_cast<int>(std::min<std::int64_t>(element_count, 999)));
        s_dim->setToolTip(QStringLiteral("This tag is part of the ") + dq(*array_base) +
                          QStringLiteral(" array (%1 elements).\n").arg(element_count) +
                          QStringLiteral("Increase to append new elements at auto-incremented addresses;\n"
                                         "decrease to delete the trailing elements -- you'll be asked to\n"
                                         "confirm before anything is actually deleted."));
    } else {
        s_dim->setValue(1);
        s_dim->setEnabled(false);
        s_dim->setToolTip(TIP_DIM_FIXED);
    }
    form->addRow(QStringLiteral("Array Dim:"), s_dim);
    // A group larger than the box can show is resized only when the user changes the value.
    const int shown_dim = s_dim->value();

    auto* e_desc = new QLineEdit(to_qstring(json_text(rec, "description")), &dlg);
    e_desc->setObjectName(QStringLiteral("e_desc"));
    e_desc->setPlaceholderText(QStringLiteral("optional"));
    e_desc->setStyleSheet(FIELD_STYLE);
    form->addRow(QStringLiteral("Description:"), e_desc);

    auto* e_init = new QLineEdit(to_qstring(json_text(rec, "initial_value")), &dlg);
    e_init->setObjectName(QStringLiteral("e_init"));
    e_init->setPlaceholderText(QStringLiteral("optional — e.g. 0, 1.5, TRUE"));
    e_init->setToolTip(TIP_INITIAL);
    e_init->setStyleSheet(FIELD_STYLE);
    // A STRING tag's start value may be long: the field holds it whole, and OK refuses one longer
    // than a tag takes.
    take_whole_texts(e_init);
    form->addRow(QStringLiteral("Initial Value:"), e_init);

    const bool is_bit_tag = truthy_key(rec, "bit_of_tag");
    auto* cb_internal = new QCheckBox(QStringLiteral("Internal (memory) tag — not read from any PLC"), &dlg);
    cb_internal->setObjectName(QStringLiteral("cb_internal"));
    cb_internal->setChecked(truthy_key(rec, "internal"));
    cb_internal->setToolTip(TIP_INTERNAL);
    // Switching the box off does more than stop the user: OK tests isEnabled before it writes
    // "internal", so for a bit tag or a device tag the stored flag stays exactly as it was.
    if (is_bit_tag) {
        cb_internal->setEnabled(false);
        cb_internal->setToolTip(QStringLiteral("A bit-of-tag is internal when its source tag is."));
    } else if (truthy_key(rec, "device_id")) {
        cb_internal->setEnabled(false);
        cb_internal->setToolTip(QStringLiteral("This tag belongs to a Data Exchange device."));
    }
    form->addRow(QStringLiteral("Internal:"), cb_internal);

    auto* cb_retentive = new QCheckBox(&dlg);
    cb_retentive->setObjectName(QStringLiteral("cb_retentive"));
    // A missing key counts as retentive. That covers stored records without the key as well as a
    // new tag, whose record is empty at this point.
    cb_retentive->setChecked(!rec.contains("retentive") || is_truthy(rec["retentive"]));
    cb_retentive->setToolTip(TIP_RETENTIVE);
    form->addRow(QStringLiteral("Retentive:"), cb_retentive);

    // ---- UDT type entries and preview ----
    auto selected_udt = [cb_type]() -> std::string {
        // UDT entries carry "udt:" plus the type name as item data, while the built-in types carry
        // none. "udt:Motor" gives "Motor"; a built-in type gives an empty string. The label cannot
        // serve here, because it has "  (UDT)" appended.
        const QString data = cb_type->currentData().toString();
        return data.startsWith(QStringLiteral("udt:")) ? to_std(data.mid(4)) : std::string();
    };
    // Rebuilds whatever follows the built-in types, which must therefore stay first in the box and
    // match TAG_DATA_TYPES in number. The type to keep is read before the removal, since removing
    // the selected entry changes the selection. An empty argument means keep the current type; if
    // that type is gone, findData gives -1 and the selection is left as it is.
    auto populate_udt_types = [&, cb_type](const std::string& select) {
        const std::string keep = select.empty() ? selected_udt() : select;
        while (cb_type->count() > static_cast<int>(TAG_DATA_TYPES.size())) cb_type->removeItem(cb_type->count() - 1);
        if (!udt) return;
        const std::vector<std::string> names = udt->type_names(_udt_defs());
        if (!names.empty()) {
            cb_type->insertSeparator(cb_type->count());
            for (const std::string& n : names) cb_type->addItem(to_qstring(n + "  (UDT)"), to_qstring("udt:" + n));
        }
        if (!keep.empty()) {
            const int at = cb_type->findData(to_qstring("udt:" + keep));
            if (at >= 0) cb_type->setCurrentIndex(at);
        }
    };
    // Runs after a change of type, name or dimension. Initial Value is switched off for a UDT
    // because build_instance_tags is not given one. A type that cannot be expanded puts its error
    // in the label instead of a message box, as this can run on every key typed in the name field.
    auto update_udt_preview = [&, cb_type, e_init, e_name, s_dim, lbl_udt_preview] {
        const std::string type = selected_udt();
        e_init->setEnabled(type.empty());
        if (type.empty() || !udt) {
            lbl_udt_preview->hide();
            return;
        }
        UdtExpansion expansion;
        try {
            expansion = udt->expand(type, _udt_defs());
        } catch (const UdtValueError& e) {
            lbl_udt_preview->setText(QStringLiteral("⚠ ") + QString::fromUtf8(e.what()));
            lbl_udt_preview->show();
            return;
        }
        // The preview names the first element only: "Motor1" with a dimension of 3 is shown as
        // "Motor1[0]", the name the first instance gets on OK. An empty name gets a marker that is
        // only displayed.
        std::string inst = to_std(e_name->text().trimmed());
        if (inst.empty()) inst = "<Name>";
        if (s_dim->value() > 1) inst += "[0]";
        QStringList shown;
        for (std::size_t i = 0; i < expansion.members.size() && i < 6; ++i)
            shown << to_qstring(inst + "." + expansion.members[i].first + " (" + expansion.members[i].second + ")");
        QString more;
        if (expansion.members.size() > 6) more = QStringLiteral(", … +%1 more").arg(expansion.members.size() - 6);
        // The count covers all instances while the list covers one. With 8 members and a dimension
        // of 3, six members are listed, "+2 more" follows and the total reads 24. The cast makes
        // the product signed 64-bit arithmetic.
        const auto count = static_cast<long long>(expansion.members.size()) * std::max(1, s_dim->value());
        QString text = QStringLiteral("Creates %1 tag(s): ").arg(count) + shown.join(QStringLiteral(", ")) + more;
        if (!expansion.skipped.empty()) {
            QStringList skipped;
            for (std::size_t i = 0; i < expansion.skipped.size() && i < 4; ++i) skipped << to_qstring(expansion.skipped[i]);
            text += QStringLiteral("\nNot created (not a tag type): ") + skipped.join(QStringLiteral(", "));
        }
        text += QStringLiteral("\nPLC Address, if set, is the base: each element uses \"<address>.<element>\" "
                               "(symbolic PLCs).");
        lbl_udt_preview->setText(text);
        lbl_udt_preview->show();
    };
    if (btn_udt_types) {
        connect(btn_udt_types, &QPushButton::clicked, &dlg, [&] {
            auto names_of = [this] {
                std::set<std::string> names;
                for (const Json& d : _udt_defs()) names.insert(json_text(d, "name"));
                return names;
            };
            // The names are compared before and after the manager runs. Exactly one new name gets
            // selected, as the type the user most likely wants; with none or several the current
            // choice is kept. A renamed type also counts as new here, since only names are
            // compared.
            const std::set<std::string> before = names_of();
            _open_udt_types();
            std::vector<std::string> added;
            for (const std::string& n : names_of())
                if (!before.count(n)) added.push_back(n);
            populate_udt_types(added.size() == 1 ? added.front() : std::string());
        });
    }
    // These connections are made before the UDT entries are filled in, so selecting a type from
    // populate_udt_types refreshes the preview as a click would.
    connect(cb_type, &QComboBox::currentIndexChanged, &dlg, [&] { update_udt_preview(); });
    connect(e_name, &QLineEdit::textChanged, &dlg, [&] { update_udt_preview(); });
    connect(s_dim, &QSpinBox::valueChanged, &dlg, [&] { update_udt_preview(); });

    // ---- Bit-tag display of an existing bit tag ----
    const std::string bit_source = json_text(rec, "bit_of_tag");
    // The address field now shows a sentence about the source, not an address. It is read-only for
    // that reason, and OK leaves plc_address alone when bit_source is set; without that test the
    // sentence would be stored as an address. A bit_index that cannot be read as an integer is
    // shown as bit 0.
    if (edit && !bit_source.empty()) {
        cb_type->setCurrentIndex(0);
        cb_type->setEnabled(false);
        e_addr->setReadOnly(true);
        const auto bit_index = value_to_int(rec.value("bit_index", Json(0))).value_or(0);
        e_addr->setText(QStringLiteral("Bit %1 of tag ").arg(bit_index) + dq(bit_source));
        e_addr->setToolTip(QStringLiteral("This tag reads/writes one bit of ") + dq(bit_source) +
                           QStringLiteral("'s value -- see that tag's own PLC Address for where it actually comes from."));
    }

    // ---- Bit split (add mode) ----
    QCheckBox* cb_split = nullptr;
    QComboBox* source_combo = nullptr;
    QTableWidget* bit_table = nullptr;
    if (!edit) {
        cb_split = new QCheckBox(QStringLiteral("Split bits from an existing tag…"), &dlg);
        cb_split->setObjectName(QStringLiteral("cb_split"));
        outer->addWidget(cb_split);
        auto* split_box = new QWidget(&dlg);
        split_box->setObjectName(QStringLiteral("split_box"));
        auto* split_form = new QFormLayout(split_box);
        source_combo = new QComboBox(split_box);
        source_combo->setObjectName(QStringLiteral("source_combo"));
        // Sources are tags whose type has a bit width and that are not bit tags themselves, so a
        // bit is not taken from another bit. The label is the displayable form and the item data
        // holds the stored name; lookups must use the data.
        for (const Json& t : *_tags)
            if (bit_width(json_text(t, "data_type")) && !truthy_key(t, "bit_of_tag"))
                source_combo->addItem(shown_name(json_text(t, "name")), to_qstring(json_text(t, "name")));
        split_form->addRow(QStringLiteral("Source Tag:"), source_combo);
        bit_table = new QTableWidget(0, 3, split_box);
        bit_table->setObjectName(QStringLiteral("bit_table"));
        bit_table->setHorizontalHeaderLabels({QString(), QStringLiteral("Bit"), QStringLiteral("New Tag Name")});
        bit_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        bit_table->setMaximumHeight(220);
        split_form->addRow(bit_table);
        split_box->hide();
        outer->addWidget(split_box);

        auto rebuild_bit_rows = [this, source_combo, bit_table] {
            // Clearing the rows first drops the ticks and typed names made for the previous
            // source. A source that is not found leaves the table empty. For a 16-bit source named
            // "Word1" the rows run from 0 to 15, with the proposed names "Word1.Bit0" to
            // "Word1.Bit15".
            bit_table->setRowCount(0);
            const std::string source = to_std(source_combo->currentData().toString());
            const auto index = _find_tag(source);
            if (!index) return;
            const int width = bit_width(json_text((*_tags)[*index], "data_type")).value_or(0);
            for (int bit = 0; bit < width; ++bit) {
                bit_table->insertRow(bit);
                // The tick sits in a wrapper widget so that it can be centred. The table takes
                // ownership of the wrapper through setCellWidget, so clearing the rows frees it,
                // and OK finds the tick again with findChild.
                auto* cell = new QWidget;
                auto* h = new QHBoxLayout(cell);
                h->setContentsMargins(0, 0, 0, 0);
                h->setAlignment(Qt::AlignCenter);
                h->addWidget(new QCheckBox(cell));
                bit_table->setCellWidget(bit, 0, cell);
                auto* num = new QTableWidgetItem(QString::number(bit));
                // Without the editable flag the number cannot be overtyped. That matters because
                // OK reads the bit back from this text.
                num->setFlags(Qt::ItemIsEnabled);
                bit_table->setItem(bit, 1, num);
                bit_table->setItem(bit, 2, new QTableWidgetItem(shown_name(source + ".Bit" + std::to_string(bit))));
            }
        };
        connect(source_combo, &QComboBox::currentTextChanged, &dlg, [rebuild_bit_rows] { rebuild_bit_rows(); });
        // The split takes its type from the bit and its access from the source, so the fields for
        // a type, an address, a dimension and the internal flag are switched off. When the split
        // is unticked, the address comes back only if Internal is not ticked, which keeps the rule
        // of the cb_internal handler.
        connect(cb_split, &QCheckBox::toggled, &dlg, [=](bool on) {
            split_box->setVisible(on);
            cb_type->setEnabled(!on);
            e_addr->setEnabled(!on && !cb_internal->isChecked());
            cb_internal->setEnabled(!on);
            s_dim->setEnabled(!on);
        });
        // The combo was filled before its signal was connected, so the rows for the first source
        // have to be made by hand.
        rebuild_bit_rows();
    }

    // Internal tags take their name as address, so the field is off while the box is ticked.
    connect(cb_internal, &QCheckBox::toggled, &dlg, [=](bool on) {
        if (is_bit_tag) return;
        e_addr->setEnabled(!on);
    });
    // The box got its state before the handler above was connected, so the address field is
    // brought in line here once. A bit tag is left out, because its address field is read-only and
    // shows the source.
    if (!is_bit_tag) e_addr->setEnabled(!cb_internal->isChecked());

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    box->setStyleSheet(OK_ROW_STYLE);
    // OK only closes the form. The checks run afterwards in the loop below, which is why a refusal
    // has to open the dialog again.
    connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    outer->addWidget(box);

    if (!edit) populate_udt_types(std::string());
    // Needed even though the signals are connected: filling the box sends no signal when the
    // selection does not change.
    update_udt_preview();

    // What OK does with the fields. `keeping`: the studio is being closed or ended with the form
    // open, and nobody answers a box: a field OK would refuse keeps the value it had (a tag's
    // name; a new tag takes a free name instead), an array keeps its size (a resize may ask),
    // and what cannot be kept at all is logged.
    // The field a refusal of OK is about: the form opens again on it, filled as it was.
    QWidget* refused_field = nullptr;
    // Returns nothing; the outcome is in refused_field. Set, it means refused and the form opens
    // again on that field; null, it means finished and the form stays closed. Any new check that
    // should bring the form back must therefore go through warn or set the field itself. New
    // records are gathered in a local list and appended only after the checks, so a refusal leaves
    // the tag list untouched.
    const auto apply = [&](bool keeping) {
        // Kept, the refusal is logged with what became of the form: `kept_as` when the form was kept
        // in another way than typed, "not kept" when nothing of it could be.
        auto warn = [&, keeping](const QString& title, const QString& text, const std::string& kept_as = {}) {
            // While keeping, warn only logs and returns, and refused_field stays null. The caller
            // must go on by itself with a replacement value or give up; warn does not end apply.
            if (keeping) {
                get_logger("tag_panel").warning("{}: {} ({})", to_std(title), to_std(text),
                                                kept_as.empty() ? std::string("not kept") : kept_as);
                return;
            }
            // The title doubles as the key that picks the field, so its wording here and at the
            // callers must match. A title not listed ends at the bit table in add mode, even when
            // the split is off and the table is hidden, so a new kind of refusal needs its own
            // branch.
            const bool splitting = cb_split && cb_split->isChecked();
            if (title == QLatin1String("Duplicate Tag") || title == QLatin1String("Tag Name"))
                refused_field = splitting ? static_cast<QWidget*>(bit_table) : e_name;
            else if (title == QLatin1String("Resize Array"))
                refused_field = s_dim;
            else if (title == QLatin1String("PLC Address"))
                refused_field = e_addr;
            else if (title == QLatin1String("UDT Type"))
                refused_field = cb_type;
            else if (title == QLatin1String("Initial Value"))
                refused_field = e_init;
            else if (title == QLatin1String("No Source Tag"))
                refused_field = source_combo;
            else
                refused_field = bit_table ? static_cast<QWidget*>(bit_table) : e_name;
            QMessageBox::warning(this, title, text);
        };
        // A new name that would show as another (a bidirectional or invisible character) is refused,
        // naming the character.
        auto hides = [&](const std::string& name, const std::string& kept_as = {}) {
            // True means refused, and the refusal has already been reported, so callers add no
            // message of their own.
            try {
                check_tag_name_characters(name);
                return false;
            } catch (const NameCharacterError& e) {
                warn(QStringLiteral("Tag Name"), to_qstring(e.what()), kept_as);
                return true;
            }
        };
        auto tag_names = [this] {
            std::set<std::string> taken;
            for (const Json& t : *_tags) taken.insert(json_text(t, "name"));
            return taken;
        };
        // Kept, a new record whose name is taken (or given twice) is added under a free name. An
        // address that was made from the name follows it, or the new tag would read the other's.
        auto free_names = [&](Json& fresh, bool address_from_name = false) {
            // Works on a growing set: each name given out is added, so repeats inside the batch
            // are resolved too. Two rows both called "X" become "X" and "X_Copy". An address equal
            // to the asked name is changed along with it only when the caller says that it was
            // derived from the name; one the user typed is kept.
            std::set<std::string> taken = tag_names();
            for (Json& r : fresh) {
                const std::string asked = r["name"].get<std::string>();
                std::string n = asked;
                if (taken.count(n)) {
                    n = _unique_tag_name(n, taken);
                    // OK would have refused the name; the user learns which one the tag took.
                    const std::string said = "A tag named \"" + visible_name(asked) + "\" already exists: the new tag was kept as \"" + visible_name(n) + "\"";
                    get_logger("tag_panel").warning("{}", said);
                    emit status_message(to_qstring(said));
                }
                r["name"] = n;
                if (address_from_name && n != asked && r.contains("plc_address") && r["plc_address"] == asked)
                    r["plc_address"] = n;
                taken.insert(n);
            }
        };
        // Compares with the tag list alone and does not see repeats inside the batch itself. The
        // bit split therefore tracks its own repeats, while array elements differ by their index.
        auto names_taken = [this](const Json& fresh) {
            std::set<std::string> taken;
            for (const Json& t : *_tags) taken.insert(json_text(t, "name"));
            QStringList clashes;
            for (const Json& r : fresh)
                if (taken.count(r["name"].get<std::string>())) clashes << to_qstring(r["name"].get<std::string>());
            return clashes;
        };
        // The records are moved out, so the batch must not be read afterwards. One notice follows
        // the whole batch, so the tree is rebuilt once and listeners hear of one change, however
        // many tags were added.
        auto append_all = [this](Json& fresh) {
            for (Json& r : fresh) _tags->push_back(std::move(r));
            _change_notice();
        };

        // This branch returns on each of its paths, so the code below it deals with a single tag,
        // an array or a UDT instance and can ignore the bit table.
        if (cb_split && cb_split->isChecked()) {
            const std::string source = to_std(source_combo->currentData().toString());
            // The source is empty when the project has no tag that can be split, as the combo then
            // has no current data.
            if (source.empty()) return warn(QStringLiteral("No Source Tag"), QStringLiteral("Pick a source tag to split bits from."));
            Json fresh = Json::array();
            std::set<std::string> batch;
            QStringList repeated;
            for (int row = 0; row < bit_table->rowCount(); ++row) {
                QWidget* cell = bit_table->cellWidget(row, 0);
                auto* tick = cell ? cell->findChild<QCheckBox*>() : nullptr;
                if (!tick || !tick->isChecked()) continue;
                const int bit = bit_table->item(row, 1)->text().toInt();
                const std::string name = field_name(bit_table->item(row, 2)->text(), source + ".Bit" + std::to_string(bit));
                if (name.empty()) continue;
                // On OK the first bad name stops the whole batch. While keeping, just that row is
                // left out and the other ticked bits are still added.
                if (hides(name)) {
                    if (!keeping) return;
                    continue;
                }
                // Repeats are collected here and judged after the loop, so one message can name
                // them together. The record is built regardless, because a kept form resolves
                // repeats through free_names.
                if (!batch.insert(name).second) repeated << to_qstring(name);
                // The link to the source is bit_of_tag plus bit_index. No plc_address is written,
                // since the value comes through the source, and no internal flag either, since a
                // bit tag follows its source in that.
                Json r = Json::object();
                r["name"] = name;
                r["data_type"] = "BOOL";
                r["description"] = "Bit " + std::to_string(bit) + " of " + source;
                r["bit_of_tag"] = source;
                r["bit_index"] = bit;
                r["array_dim"] = 1;
                r["initial_value"] = "";
                r["retentive"] = cb_retentive->isChecked();
                fresh.push_back(std::move(r));
            }
            if (fresh.empty()) return warn(QStringLiteral("No Bits Selected"), QStringLiteral("Check at least one bit to create."));
            // free_names settles both clashes with existing tags and repeats in the batch, so the
            // two duplicate checks below are not needed on this path.
            if (keeping) {
                free_names(fresh);
                append_all(fresh);
                return;
            }
            // Two rows given one name would make two tags of one name.
            if (!repeated.isEmpty())
                return warn(QStringLiteral("Duplicate Tag"),
                            QStringLiteral("These tag names are given more than once: ") + repeated.join(QStringLiteral(", ")));
            const QStringList clashes = names_taken(fresh);
            if (!clashes.isEmpty())
                return warn(QStringLiteral("Duplicate Tag"),
                            QStringLiteral("These tag names already exist: ") + clashes.join(QStringLiteral(", ")));
            append_all(fresh);
            return;
        }

        std::string name = field_name(e_name->text(), json_text(rec, "name"));
        // The name a kept form takes in place of a refused or empty one.
        const std::string fallback =
            !keeping ? std::string() : edit ? json_text(rec, "name") : _unique_tag_name("", tag_names());
        // An edit that keeps a stored name is no new name.
        if (!name.empty() && (!edit || name != json_text(rec, "name")) &&
            hides(name, "the form was kept as the tag \"" + visible_name(fallback) + "\"")) {
            if (!keeping) return;
            name.clear();
        }
        // After OK an empty name ends here with no message and no marked field, so the form closes
        // with nothing changed. While keeping, an edit falls back to the stored name and a new tag
        // to a free one, "Tag_Copy" if that is not taken.
        if (name.empty()) {
            if (!keeping) return;
            name = fallback;
        }
        // For a UDT entry this is the label, "Motor  (UDT)" for instance, and not a data type. The
        // UDT branch below goes by selected_udt and does not use it.
        const std::string data_type = to_std(cb_type->currentText());
        // An empty address means that the tag's name is the address. The flag remembers this,
        // because the name may still change below and the address must then change with it.
        std::string address = field_name(e_addr->text(), json_text(rec, "plc_address"));
        bool address_from_name = address.empty();
        if (address_from_name) address = name;
        const std::string description = to_std(stripped(e_desc));
        std::string initial = to_std(stripped(e_init));
        // The limit is in bytes, not characters, so text with accents or other multi-byte
        // characters reaches it sooner. On OK the form comes back to the field; while keeping, the
        // rest of the form is still applied with the stored value.
        if (initial.size() > MAX_WRITTEN_TEXT_BYTES) {
            // Kept, the form keeps the start value the tag had (a new tag none) and the log says so.
            const std::string stored = edit ? json_text(rec, "initial_value") : std::string();
            warn(QStringLiteral("Initial Value"),
                 QStringLiteral("The Initial Value is %1 bytes long, longer than the %2 bytes a tag takes.")
                     .arg(initial.size())
                     .arg(MAX_WRITTEN_TEXT_BYTES),
                 stored.empty() ? std::string("the tag was kept without an Initial Value")
                                : "the tag was kept with its stored Initial Value");
            if (!keeping) return;
            initial = stored;
        }

        if (edit) {
            // The position is kept in a variable because a resize can shift records; _resize_array
            // receives its address so that it can be kept on the edited record.
            std::size_t index = *existing;
            const std::string old_name = json_text(rec, "name");
            // The search runs only for a changed name, as an unchanged one would find the tag
            // itself and be refused.
            if (name != old_name && _find_tag(name)) {
                warn(QStringLiteral("Duplicate Tag"), QStringLiteral("A tag named ") + dq(name) + QStringLiteral(" already exists."),
                     "the form was kept under the tag's stored name \"" + visible_name(old_name) + "\"");
                if (!keeping) return;
                name = old_name;
                // An address made from the refused name is made from the kept one.
                if (address_from_name) address = name;
            }
            // The resize comes before any field is written, because it may ask a question and be
            // declined, and the record must then still be as it was. While keeping it is skipped,
            // since nobody is there to answer.
            if (array_base && s_dim->value() != shown_dim && !keeping) {
                const std::int64_t new_dim = s_dim->value();
                // A dimension of N keeps the indexes 0 to N-1. When "Temp[4]" is edited, 5 is
                // accepted and 4 is refused, because only Temp[0] to Temp[3] would remain.
                if (new_dim <= own_index)
                    return warn(QStringLiteral("Resize Array"),
                                QStringLiteral("Can't reduce Array Dim to %1 while editing ").arg(new_dim) + dq(old_name) +
                                    QStringLiteral(" (index %1) -- that would delete the very element you're editing. Edit "
                                                   "a lower-indexed element instead, or delete this one directly.")
                                        .arg(own_index));
                // Answered No (or refused) inside the resize: the form opens again on Array Dim.
                if (!_resize_array(*array_base, element_count, new_dim, data_type, &index)) {
                    refused_field = s_dim;
                    return;
                }
            }
            // The reference is taken only now: adding or removing elements in the resize can
            // reallocate the list, and a reference taken earlier would dangle.
            Json& target = (*_tags)[index];
            // An address that was the tag's own name keeps meaning "the name", as rename_tags has it.
            if (name != old_name && address == old_name && json_text(rec, "plc_address") == old_name) address = name;
            // An internal tag's empty address already means its name, whatever it is renamed to: it
            // stays empty while the tag stays internal.
            if (address_from_name && truthy_key(rec, "internal") && cb_internal->isChecked() &&
                json_text(rec, "plc_address").empty())
                address.clear();
            target["name"] = name;
            target["data_type"] = data_type;
            // A bit tag is skipped, as its address field holds the descriptive sentence put there
            // when the form was built.
            if (bit_source.empty()) target["plc_address"] = address;
            target["description"] = description;
            target["initial_value"] = initial;
            target["retentive"] = cb_retentive->isChecked();
            // A disabled box says nothing about what the user wants, so the stored flag is kept.
            // When it is enabled, unticking removes the key instead of storing false, so a tag
            // that is not internal has no such key.
            if (cb_internal->isEnabled()) {
                if (cb_internal->isChecked())
                    target["internal"] = true;
                else
                    target.erase("internal");
            }
            // Bit tags name their source by text, so those of a renamed word are pointed at the
            // new name first. The cascade hook then handles the references outside this list;
            // without a hook the rename stays within the list.
            if (name != old_name) {
                for (Json& t : *_tags)
                    if (t.is_object() && t.contains("bit_of_tag") && t["bit_of_tag"] == old_name) t["bit_of_tag"] = name;
                if (_rename_cascade) _rename_cascade(old_name, name);
            }
            // An OK that changed nothing (no field, no array size) leaves the project saved.
            if (target == rec && !(array_base && s_dim->value() != shown_dim)) return;
            _change_notice();
            return;
        }

        const int dim = s_dim->value();
        const bool retentive = cb_retentive->isChecked();
        const bool internal = cb_internal->isChecked();
        // The name replaces whatever is left in the switched-off address field, and the flag lets
        // the address follow if a kept tag has to take another name.
        if (internal) {
            address = name;
            address_from_name = true;
        }
        Json fresh = Json::array();
        const std::string udt_type = selected_udt();
        if (!udt_type.empty() && udt) {
            // Reads the field again instead of using address, which has already fallen back to the
            // name when the field was empty. The builder has to see an empty base as no address
            // given.
            const std::string base_address = internal ? std::string() : field_name(e_addr->text(), json_text(rec, "plc_address"));
            try {
                // With the name "Motor", the address "Cell.Motor" and a dimension of 2, the
                // instances are Motor[0] at Cell.Motor[0] and Motor[1] at Cell.Motor[1]. With a
                // dimension of 1 neither gets an index. If a later instance throws, the ones
                // already built are discarded with the local list.
                for (int i = 0; i < dim; ++i) {
                    const std::string inst = dim == 1 ? name : name + "[" + std::to_string(i) + "]";
                    const std::string base = dim == 1 ? base_address
                                             : base_address.empty() ? std::string()
                                                                    : base_address + "[" + std::to_string(i) + "]";
                    auto built = udt->build_instance_tags(inst, udt_type, _udt_defs(), base, description, retentive);
                    for (Json& r : built.first) fresh.push_back(std::move(r));
                }
            } catch (const UdtValueError& e) {
                return warn(QStringLiteral("UDT Type"), QString::fromUtf8(e.what()));
            }
            if (fresh.empty())
                return warn(QStringLiteral("UDT Type"),
                            dq(udt_type) + QStringLiteral(" has no elements that can become tags."));
        } else {
            try {
                // With the name "Temp" and a dimension of 3 this makes Temp[0], Temp[1] and
                // Temp[2], each with array_dim 3, the same initial value and the start address
                // stepped by 0, 1 and 2 elements. A step that leaves the address range throws, and
                // none of the elements is added.
                for (int i = 0; i < dim; ++i) {
                    Json r = Json::object();
                    r["name"] = dim == 1 ? name : name + "[" + std::to_string(i) + "]";
                    r["data_type"] = data_type;
                    r["description"] = description;
                    r["plc_address"] = dim == 1 ? address : increment_plc_address(address, i, data_type);
                    r["array_dim"] = dim;
                    r["initial_value"] = initial;
                    r["retentive"] = retentive;
                    fresh.push_back(std::move(r));
                }
            } catch (const std::out_of_range& e) {
                return warn(QStringLiteral("PLC Address"),
                            QStringLiteral("Can't step the PLC address for the array elements: ") + e.what());
            }
        }
        if (internal)
            for (Json& r : fresh) r["internal"] = true;
        // Must run before the clash test: the kept records have free names by then, so the test
        // below finds nothing to refuse.
        if (keeping) free_names(fresh, address_from_name);
        const QStringList clashes = names_taken(fresh);
        if (!clashes.isEmpty())
            return warn(QStringLiteral("Duplicate Tag"),
                        QStringLiteral("These tag names already exist: ") + clashes.join(QStringLiteral(", ")));
        append_all(fresh);
    };

    // Gives the draft the way to save this form when the studio closes with it open. That path
    // runs apply with keeping set, and applied() then tells the loop that the work is done, so it
    // is not applied a second time.
    FormDraft* draft = new FormDraft(&dlg, [&] { apply(true); });
    for (;;) {
        // Cancel, the rename button and a close from outside all arrive here. The applied() test
        // comes first, since a form that was already kept must not go on to an instance rename.
        // The rename itself starts only after the form has closed.
        if (dlg.exec() != QDialog::Accepted) {
            if (draft->applied()) return;
            if (rename_instance_requested) _rename_udt_instance(rec_instance);
            return;
        }
        // The checks of OK run with the form closed; its fields stay the user's work meanwhile, so
        // a signal while a refusal or a question is shown keeps them as it keeps an open form.
        refused_field = nullptr;
        // The hold spans the whole of apply, including any box it shows, and is released before
        // the form opens again or this method returns.
        draft->hold(true);
        apply(false);
        draft->hold(false);
        // Refused: nothing changed, and the form opens again as it was typed, on the refused field.
        if (!refused_field || draft->applied()) return;
        // The dialog object outlives exec, so the fields still hold what was typed and only the
        // focus needs setting. In a text field the content is selected as well, so typing replaces
        // the refused entry.
        refused_field->setFocus(Qt::OtherFocusReason);
        if (auto* line = qobject_cast<QLineEdit*>(refused_field)) line->selectAll();
    }
}

}  // namespace velquor
