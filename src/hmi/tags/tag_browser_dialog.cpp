// The tag picker and the New Tag form.
#include "hmi/tags/tag_browser_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "core/name_characters.h"
#include "core/address_utils.h"
#include "hmi/qt_text.h"

namespace velquor {

// The header's extern declaration gives this const pointer external linkage; without it a
// namespace-level const would be private to this source.
const char* const _SS =
    "QDialog { background:#f5f6fa; color:#1e2d4a; }"
    "QLineEdit { background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:4px 8px; border-radius:3px; }"
    "QLineEdit:focus { border:1px solid #2563ab; }"
    "QListWidget { background:#ffffff; border:1px solid #c8d0e0; color:#1e2d4a; }"
    "QListWidget::item { padding:3px 6px; }"
    "QListWidget::item:selected { background:#2563ab; color:#ffffff; }"
    "QListWidget::item:hover { background:#dce8f8; }"
    "QPushButton { padding:5px 16px; border-radius:4px; }";

namespace {

const QString kHintStyle = QStringLiteral("color:#6080a8; font-size:9pt;");

// A text key of a tag map; empty when the key is missing or not text.
QString browser_text_of(const Json& tag, const char* key) {
    // A list entry that is not an object reads as empty text for every key, so it becomes a blank
    // row instead of stopping the fill.
    if (!tag.is_object()) return {};
    const auto it = tag.find(key);
    return it != tag.end() && it->is_string() ? to_qstring(it->get_ref<const std::string&>()) : QString();
}

}  // namespace

QString _load_last_filter() {
    const QVariant v = QSettings().value(QString::fromLatin1(_FILTER_SETTINGS_KEY));
    // A key that was never stored yields an invalid variant, which fails this type test just as a
    // stored number would, and the filter starts empty.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

void _save_last_filter(const QString& text) { QSettings().setValue(QString::fromLatin1(_FILTER_SETTINGS_KEY), text); }

// Builds the widgets first, then fills the list and preselects the current name. The two last
// steps need the list, the count label and the select button to exist, so they stay at the end.
TagBrowserDialog::TagBrowserDialog(const Json& tags, QWidget* parent, AddTags add_tags, const QString& current,
                                   const QString& name_prefix, bool multi_select)
    : QDialog(parent),
      _all_tags(tags.is_array() ? tags : Json::array()),
      _add_tags(std::move(add_tags)),
      _name_prefix(name_prefix),
      _multi(multi_select) {
    setWindowTitle(QStringLiteral("Browse Tags"));
    setMinimumSize(380, 420);
    setStyleSheet(QString::fromLatin1(_SS));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(new QLabel(QStringLiteral("Filter:"), this));
    _search = new QLineEdit(this);
    // The stored text goes in before textChanged is connected. Connected earlier, this call would
    // run _filter while _list and _count_lbl are still null.
    _search->setText(_load_last_filter());
    _search->setPlaceholderText(QStringLiteral("type to filter\u2026"));
    // With the restored text selected, the first key typed replaces the old filter instead of
    // extending it.
    _search->selectAll();
    filter_row->addWidget(_search, 1);
    layout->addLayout(filter_row);
    connect(_search, &QLineEdit::textChanged, this, &TagBrowserDialog::_filter);
    // Saves at every change of the text, so the filter is kept even when the dialog is cancelled.
    connect(_search, &QLineEdit::textChanged, this, [](const QString& text) { _save_last_filter(text); });

    _count_lbl = new QLabel(this);
    _count_lbl->setStyleSheet(kHintStyle);
    layout->addWidget(_count_lbl);

    _list = new QListWidget(this);
    _list->setFont(QFont(QStringLiteral("Consolas"), 9));
    _list->setUniformItemSizes(true);  // one line per row: the view need not measure 20,000 rows
    connect(_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { _accept_selection(); });
    layout->addWidget(_list, 1);

    if (_multi) {
        _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        connect(_list, &QListWidget::itemSelectionChanged, this, &TagBrowserDialog::_update_select_btn);
        auto* hint = new QLabel(QStringLiteral("Ctrl+click / Shift+click to select several tags."), this);
        hint->setStyleSheet(kHintStyle);
        layout->addWidget(hint);
    }

    auto* buttons = new QHBoxLayout;
    if (_add_tags) {
        _new_btn = new QPushButton(QStringLiteral("+ New Tag\u2026"), this);
        _new_btn->setStyleSheet(QString::fromLatin1(_BTN_NEUTRAL));
        // Push buttons in a dialog are auto-default unless told otherwise; turning it off here and
        // on Cancel leaves Enter to the select button.
        _new_btn->setAutoDefault(false);
        connect(_new_btn, &QPushButton::clicked, this, &TagBrowserDialog::_new_tag);
        buttons->addWidget(_new_btn);
    }
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setStyleSheet(QString::fromLatin1(_BTN_NEUTRAL));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    _ok_btn = new QPushButton(QStringLiteral("Select"), this);
    _ok_btn->setStyleSheet(QString::fromLatin1(_BTN_PRIMARY));
    _ok_btn->setDefault(true);
    if (_multi) _ok_btn->setText(QStringLiteral("Add Selected"));
    connect(_ok_btn, &QPushButton::clicked, this, &TagBrowserDialog::_accept_selection);
    buttons->addWidget(_ok_btn);
    _select_btn = _ok_btn;
    layout->addLayout(buttons);

    // The restored text triggered no signal, so the first fill is called by hand. The preselection
    // has to follow it, because it searches the rows that the fill creates.
    _filter(_search->text());
    _select_by_name(current);
}

// Rebuilds the list from the given tags, which may be all of them or just the filter's matches.
// Clearing the rows also drops the selection, so a caller that wants a row selected must select it
// afterwards.
void TagBrowserDialog::_populate(const Json& tags) {
    // Painting is held back until all rows are in, so a long list is not redrawn while it grows.
    _list->setUpdatesEnabled(false);
    _list->clear();
    for (const Json& tag : tags) {
        const QString name = browser_text_of(tag, "name");
        const QString type = browser_text_of(tag, "data_type");
        const QString desc = browser_text_of(tag, "description");
        // Shown escaped as the tag panel shows it; the item keeps the stored name to hand back.
        const QString shown = shown_name(to_std(name));
        QString text = shown;
        if (!type.isEmpty()) text += QStringLiteral("  [") + type + QLatin1Char(']');
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, name);
        QString tip = desc.isEmpty() ? shown : desc;
        const QString bit_of = shown_name(to_std(browser_text_of(tag, "bit_of_tag")));
        if (!bit_of.isEmpty()) {
            // A missing or non-integer index counts as bit 0. A tag with bit_index 3 and
            // bit_of_tag Status gets the extra tip line "(bit 3 of Status)".
            const Json index = tag.is_object() ? tag.value("bit_index", Json(0)) : Json(0);
            const long long bit = index.is_number_integer() ? index.get<long long>() : 0;
            // The parent name is filled in last, so a percent sign followed by a digit inside it
            // is not taken for another placeholder.
            tip += QStringLiteral("\n(bit %1 of %2)").arg(bit).arg(bit_of);
        }
        item->setToolTip(tip);
        _list->addItem(item);
    }
    _list->setUpdatesEnabled(true);
    const auto n = tags.size();
    // The count covers the rows shown, not the whole list: 1 gives "1 tag", 5 gives "5 tags".
    _count_lbl->setText(n == 0 ? QStringLiteral("No tags available. Connect to a PLC or import an L5X file.")
                               : QStringLiteral("%1 tag%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")));
}

// Keeps the tags whose name, data type or description contains the text, ignoring case: "temp"
// finds Line1.Temp. It compares the stored name, not the escaped form on screen, and does not
// trim, so a space counts as a character to find.
void TagBrowserDialog::_filter(const QString& text) {
    const QString needle = text.toLower();
    if (needle.isEmpty()) {
        _populate(_all_tags);
        return;
    }
    Json matches = Json::array();
    for (const Json& tag : _all_tags) {
        if (browser_text_of(tag, "name").toLower().contains(needle) || browser_text_of(tag, "data_type").toLower().contains(needle) ||
            browser_text_of(tag, "description").toLower().contains(needle))
            matches.push_back(tag);
    }
    _populate(matches);
}

// Connected in multi-select mode alone. One selected row or none gives "Add Selected", three give
// "Add Selected (3)".
void TagBrowserDialog::_update_select_btn() {
    const auto n = _list->selectedItems().size();
    _ok_btn->setText(n > 1 ? QStringLiteral("Add Selected (%1)").arg(n) : QStringLiteral("Add Selected"));
}

void TagBrowserDialog::_accept_selection() {
    QStringList names;
    // Walking the rows by index yields the names in list order, whatever order they were clicked
    // in.
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        if (item->isSelected()) names << item->data(Qt::UserRole).toString();
    }
    // With nothing selected the dialog stays open and the earlier result is untouched.
    if (names.isEmpty()) return;
    // Both results are stored before the signal, so a connected slot can already read them. The
    // signal carries just the first name; the full selection comes from selected_names().
    _selected_names = names;
    _selected_name = names.front();
    emit tag_selected(_selected_name);
    accept();
}

// Runs the form, which itself passes the entry to the hook, then adds the tag to the picker's own
// copy, since the hook does not touch that copy. Cancelled or refused input changes nothing here.
void TagBrowserDialog::_new_tag() {
    const std::optional<Json> entry = prompt_new_tag(this, _add_tags, _name_prefix);
    if (!entry) return;
    Json copy = *entry;
    // These two keys go into the picker's copy alone; the entry the hook received did not have
    // them.
    copy["array_dim"] = 1;
    copy["initial_value"] = "";
    _all_tags.push_back(std::move(copy));
    // The current filter still applies, so a new tag that does not match it gets no row and is not
    // selected.
    _filter(_search->text());
    _select_by_name(browser_text_of(*entry, "name"));
}

// Matches the stored name exactly, including case, and stops at the first hit. A name without a
// row leaves the selection as it is.
void TagBrowserDialog::_select_by_name(const QString& name) {
    if (name.isEmpty()) return;
    for (int i = 0; i < _list->count(); ++i) {
        QListWidgetItem* item = _list->item(i);
        if (item->data(Qt::UserRole).toString() == name) {
            _list->setCurrentItem(item);
            _list->scrollToItem(item);
            return;
        }
    }
}

TagBrowserDialog::AddTags names_as_json(std::function<std::vector<std::string>(const Json&)> add_tags) {
    // An empty hook must stay empty: wrapped in the lambda it would test as set, the picker would
    // offer "+ New Tag…", and the call would throw std::bad_function_call.
    if (!add_tags) return {};
    return [add_tags = std::move(add_tags)](const Json& entries) {
        Json names = Json::array();
        for (const std::string& n : add_tags(entries)) names.push_back(n);
        return names;
    };
}

// Shows the form modally and checks the input after it closes, so a refused name ends the call
// with a warning rather than returning to the form. Only a name that the hook reports as added
// gives a result.
std::optional<Json> prompt_new_tag(QWidget* parent, const TagBrowserDialog::AddTags& add_tags,
                                   const QString& name_prefix, const QString& initial_name) {
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("New Tag"));
    dlg.setMinimumWidth(300);
    dlg.setStyleSheet(QString::fromLatin1(_SS));
    auto* layout = new QVBoxLayout(&dlg);
    auto* form = new QFormLayout;
    form->setSpacing(8);
    layout->addLayout(form);

    auto* name_row = new QHBoxLayout;
    if (!name_prefix.isEmpty()) {
        auto* prefix = new QLabel(name_prefix, &dlg);
        prefix->setObjectName(QStringLiteral("name_prefix"));
        prefix->setStyleSheet(QStringLiteral("color:#6080a8; font-weight:bold;"));
        name_row->addWidget(prefix);
    }
    auto* name = new QLineEdit(initial_name, &dlg);
    name->setObjectName(QStringLiteral("name"));
    name->setPlaceholderText(name_prefix.isEmpty() ? QStringLiteral("e.g. Line1.Temp") : QStringLiteral("e.g. Test_ID"));
    if (!initial_name.isEmpty()) name->selectAll();
    name_row->addWidget(name, 1);
    form->addRow(QStringLiteral("Name:"), name_row);

    auto* type = new QComboBox(&dlg);
    type->setObjectName(QStringLiteral("data_type"));
    // The first type added becomes the combo box's initial choice, so the order of TAG_DATA_TYPES
    // decides the default.
    for (std::string_view t : TAG_DATA_TYPES) type->addItem(to_qstring(t));
    form->addRow(QStringLiteral("Data Type:"), type);

    auto* address = new QLineEdit(&dlg);
    address->setObjectName(QStringLiteral("plc_address"));
    address->setPlaceholderText(QStringLiteral("optional \u2014 defaults to Name"));
    form->addRow(QStringLiteral("PLC Address:"), address);

    auto* description = new QLineEdit(&dlg);
    description->setObjectName(QStringLiteral("description"));
    description->setPlaceholderText(QStringLiteral("optional"));
    form->addRow(QStringLiteral("Description:"), description);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    box->setStyleSheet(
        QStringLiteral("QPushButton { background:#2563ab; color:white; padding:4px 14px; border-radius:4px; }"));
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(box);

    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    // The form object is still alive after exec returns, so its fields can be read here.
    const QString typed = name->text().trimmed();
    // Tested before the prefix is joined on; otherwise a blank field would produce a tag named by
    // the prefix alone.
    if (typed.isEmpty()) return std::nullopt;
    // Prefix "Line1." and typed " Temp " give "Line1.Temp". The character check then covers the
    // whole name, prefix included.
    const QString tag_name = name_prefix + typed;
    try {
        check_tag_name_characters(to_std(tag_name));
    } catch (const NameCharacterError& e) {
        QMessageBox::warning(parent, QStringLiteral("Tag Name"), to_qstring(e.what()));
        return std::nullopt;
    }

    Json entry = Json::object();
    entry["name"] = to_std(tag_name);
    entry["data_type"] = to_std(type->currentText());
    entry["plc_address"] = to_std(address->text().trimmed());
    entry["description"] = to_std(description->text().trimmed());

    const Json added = add_tags ? add_tags(Json::array({entry})) : Json::array();
    // The hook skips a name that exists and returns an empty array, which leads to the duplicate
    // warning below. Success is judged by the array not being empty; its contents are not compared
    // with the entry.
    if (added.is_array() && !added.empty()) return entry;
    QMessageBox::warning(parent, QStringLiteral("Duplicate Tag"),
                         QStringLiteral("A tag named \"%1\" already exists.").arg(shown_name(to_std(tag_name))));
    return std::nullopt;
}

}  // namespace velquor
