/*
 * Lets the operator pick a recipe profile and a recipe id, and turns the button clicks into
 * requests that the host window carries out. Leaving edit mode fills the profile list from the
 * host, and the selected profile then decides which database the ids are read from and which tag
 * carries the chosen id. The controls are built late, so code that can run before then tests
 * _controls, while use of a handle such as _cb_db builds them. In edit mode the slots of the lists
 * and buttons do nothing.
 */
#include "hmi/widgets/recipe_widget.h"

#include <algorithm>
#include <exception>
#include <set>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/widgets/panel_look.h"
#include "hmi/widgets/record_keys.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace {

// A profile's text field; "" when missing or not text.
std::string field(const Json* profile, const char* key) {
    // A null profile reads as one without the field, so callers may pass on the result of
    // _current_profile() unchecked.
    if (!profile || !profile->is_object()) return std::string();
    const auto it = profile->find(key);
    return it != profile->end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

RecipeWidget::RecipeWidget(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Recipe";
    set_font_size(9);
    resize(240, 150);
    // Each handle gets its control through _made(), so the first use of any one of them builds the
    // whole set. Code that must not cause that has to test _controls first.
    _lbl_title = [this] { return _made().title; };
    _cb_db = [this] { return _made().db; };
    _cb_id = [this] { return _made().id; };
    _btn_load = [this] { return _made().load; };
    _btn_save = [this] { return _made().save; };
    _btn_edit = [this] { return _made().edit; };
    _lbl_status = [this] { return _made().status; };
    // The box is the widget's own look, controls or not; until they are made it is painted from a
    // shared picture, for a sheet of the widget's own costs every widget several KB of rule caches.
    _show_through_container_sheets();
}

const RecipeWidget::Controls& RecipeWidget::_made() {
    _ensure_controls();
    return *_controls;
}

void RecipeWidget::paintEvent(QPaintEvent* event) {
    if (_controls_pending()) {
        // The painter lives only in this block: a widget can have one active painter at a time, so
        // this one must end before the base class paints.
        QPainter box(this);
        _paint_sheet_box(box, panel_sheet());
    }
    ControlsOnDemandWidget::paintEvent(event);
}

void RecipeWidget::_make_controls() {
    // From here on the sheet, which the controls take too, paints the box.
    _show_through_container_sheets(false);
    Controls c{};
    auto* layout = new QVBoxLayout(this);
    c.title = new QLabel(to_qstring(widget_label), this);
    c.title->setAlignment(Qt::AlignCenter);
    layout->addWidget(c.title);

    auto* db_row = new QHBoxLayout();
    db_row->addWidget(new QLabel(QStringLiteral("Database:"), this));
    c.db = new QComboBox(this);
    db_row->addWidget(c.db, 1);
    connect(c.db, &QComboBox::currentTextChanged, this, &RecipeWidget::_on_db_changed);
    layout->addLayout(db_row);

    auto* id_row = new QHBoxLayout();
    id_row->addWidget(new QLabel(QStringLiteral("Recipe:"), this));
    c.id = new QComboBox(this);
    c.id->setEditable(true);
    id_row->addWidget(c.id, 1);
    // textActivated comes from the operator's own choice, not from setCurrentIndex or setEditText.
    // An id that arrives by tag or is restored by a refresh is therefore not written back to the
    // tag.
    connect(c.id, &QComboBox::textActivated, this, &RecipeWidget::_on_id_activated);
    layout->addLayout(id_row);

    auto* buttons = new QHBoxLayout();
    c.load = new QPushButton(QStringLiteral("Load"), this);
    c.save = new QPushButton(QStringLiteral("Save"), this);
    c.edit = new QPushButton(QStringLiteral("Edit"), this);
    c.edit->setToolTip(
        QStringLiteral("Open the full recipe table for this database \u2014 view, edit, add, or delete rows."));
    for (QPushButton* b : {c.load, c.save, c.edit}) buttons->addWidget(b);
    connect(c.load, &QPushButton::clicked, this, &RecipeWidget::_on_load_clicked);
    connect(c.save, &QPushButton::clicked, this, &RecipeWidget::_on_save_clicked);
    connect(c.edit, &QPushButton::clicked, this, &RecipeWidget::_on_edit_clicked);
    layout->addLayout(buttons);

    c.status = new QLabel(QString(), this);
    c.status->setAlignment(Qt::AlignCenter);
    c.status->setStyleSheet(QStringLiteral("color:#6680aa;"));
    layout->addWidget(c.status);

    // The lists' entries are elided in a narrow box, never the row's captions: a list asks for
    // a few characters' room, not for its longest entry's.
    for (QComboBox* box : {c.db, c.id}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(4);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{c.db, c.id, c.load, c.save, c.edit}) w->installEventFilter(this);
    // The editable combo's line edit takes the clicks on its text.
    if (c.id->lineEdit()) c.id->lineEdit()->installEventFilter(this);
    apply_panel_look(this, layout);
    // Set only when every pointer in c is filled, since the rest of the class takes a set
    // _controls to mean that all of them exist. It must also come before _update_fonts(), which
    // merely asks for a repaint while _controls is empty.
    _controls = c;
    _update_fonts();
}

// The copy is made through the record, so it takes over only what to_dict() writes and from_dict()
// reads, not the entries of the lists.
std::unique_ptr<ControlsOnDemandWidget> RecipeWidget::_controls_prototype() const {
    auto proto = std::make_unique<RecipeWidget>();
    proto->from_dict(to_dict());
    return proto;
}

void RecipeWidget::_update_fonts() {
    if (!_controls) {
        update();
        return;
    }
    const Controls& c = *_controls;
    const QFont font = _make_font();
    style_panel_caption(c.title, font, text_color);
    for (QWidget* w : std::initializer_list<QWidget*>{c.db, c.id, c.load, c.save, c.edit}) w->setFont(font);
    // The status line is one size smaller than the rest but not below 6: font size 9 gives 8, and
    // 6 stays 6.
    c.status->setFont(_make_font(std::max(6, font_size() - 1)));
}

bool RecipeWidget::eventFilter(QObject* source, QEvent* event) {
    const bool ours = _controls && (source == _controls->db || source == _controls->id || source == _controls->load ||
                                    source == _controls->save || source == _controls->edit ||
                                    (_controls->id->lineEdit() && source == _controls->id->lineEdit()));
    // Mouse handling in edit mode gets the first look at the controls' events; one it takes does
    // not reach the control. The others go on to the base class.
    if (ours && _forward_edit_mouse(event)) return true;
    return HMIWidget::eventFilter(source, event);
}

void RecipeWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    // The lists are read again each time edit mode is switched off, so profiles changed in the
    // meantime show up then. Switching it on leaves the lists as they are.
    if (!value) _refresh_databases();
}

RecipeHost* RecipeWidget::_host() const {
    return find_window_host<RecipeHost>(this);
}

const Json* RecipeWidget::_profiles() const {
    const RecipeHost* host = _host();
    if (!host) return nullptr;
    // The returned pointer, and any profile pointer taken from it, leads into the host's own data
    // and holds only until that list changes. Don't keep one across an emission.
    const Json& recipes = host->recipes();
    return recipes.is_array() ? &recipes : nullptr;
}

const Json* RecipeWidget::_current_profile() const {
    const Json* profiles = _profiles();
    // Lists not made yet show no profile.
    if (!profiles || !_controls) return nullptr;
    // Compares the stored name kept as item data, for the visible text is escaped and may differ
    // from it. If two profiles share a name, the first in the host's list is returned.
    const std::string name = to_std(_controls->db->currentData().toString());
    for (const Json& p : *profiles)
        if (p.is_object() && field(&p, "name") == name) return &p;
    return nullptr;
}

bool RecipeWidget::showing_profile(const QString& profile_name) const {
    // The index test matters for an empty profile_name: with nothing selected the item data also
    // reads as empty text, and the two would match.
    return _controls && _controls->db->currentIndex() >= 0 && _controls->db->currentData().toString() == profile_name;
}

void RecipeWidget::show_status(const QString& text) {
    // With no controls there is no status to clear, so an empty text is not worth building them
    // for.
    if (!_controls && text.isEmpty()) return;
    _lbl_status->setText(text);
}

std::string RecipeWidget::_resolved_db_path(const Json* profile) const {
    const RecipeHost* host = _host();
    if (!host || !profile || !profile->is_object()) return std::string();
    const auto id = profile->find("recipe_id");
    // A profile without a recipe_id is still passed to the host, with null as its id.
    return host->recipe_resolved_path(id == profile->end() ? Json() : *id);
}

void RecipeWidget::_refresh_databases() {
    // Without a profile to list the lists stay empty; they are made for the first profile.
    const Json* listed = _profiles();
    if (!_controls && (!listed || listed->empty())) return;
    // Each profile shows its name escaped and keeps its stored name beside it, which is what the
    // widget reads back.
    const QVariant previous = _cb_db->currentData();
    {
        // Clearing and filling the combo changes its current text, and each change would run
        // _on_db_changed and read a database. With the signals blocked, the ids are read once, by
        // the call at the end.
        const QSignalBlocker block(_cb_db);
        _cb_db->clear();
        if (const Json* profiles = _profiles())
            for (const Json& p : *profiles) {
                const std::string name = field(&p, "name");
                _cb_db->addItem(shown_name(name), to_qstring(name));
            }
        const int i = previous.isValid() ? _cb_db->findData(previous) : -1;
        // With A, B and C listed and B selected before, B is selected again; if B is gone the
        // first entry is taken, and an empty list selects nothing (-1).
        _cb_db->setCurrentIndex(i >= 0 ? i : (_cb_db->count() > 0 ? 0 : -1));
    }
    _refresh_recipe_ids();
}

void RecipeWidget::_refresh_recipe_ids() {
    if (!_controls) return;
    // Read before clear(), which can blank the edit line too. An early return after the clearing
    // leaves the list empty.
    const QString previous = _cb_id->currentText();
    _cb_id->clear();
    const Json* profile = _current_profile();
    if (!profile) return;
    const std::string tag = field(profile, "unique_tag");
    const std::string path = _resolved_db_path(profile);
    const std::shared_ptr<RecipeDbReader> reader = recipe_db_reader();
    if (tag.empty() || path.empty() || !reader) return;
    // Ordered by their UTF-8 bytes, which is code-point order ("10" before "9").
    std::set<std::string> ids;
    try {
        if (!reader->is_open(path)) return;
        for (const Json& row : reader->fetch_rows(path, ID_ROW_LIMIT)) {
            if (!row.is_object()) continue;
            const auto v = row.find(tag);
            if (v == row.end() || v->is_null()) continue;
            std::string id = value_to_text(*v);
            // Rows that repeat an id give one entry: the texts "9", "10", "10" are listed as "10",
            // "9".
            if (!id.empty()) ids.insert(std::move(id));
        }
    } catch (const std::exception& e) {
        get_logger("widgets").error("Recipe panel {}: the recipe ids of \"{}\" could not be read from {}: {}", widget_id,
                                    field(profile, "name"), path, e.what());
        // The combo is filled only after the loop, so a read that fails halfway lists no ids
        // rather than some of them.
        return;
    }
    for (const std::string& id : ids) _cb_id->addItem(to_qstring(id));
    const int i = _cb_id->findText(previous);
    if (i >= 0)
        _cb_id->setCurrentIndex(i);
    else if (!previous.isEmpty())
        _cb_id->setEditText(previous);
}

void RecipeWidget::_on_db_changed(const QString&) {
    if (edit_mode()) return;
    _refresh_recipe_ids();
}

void RecipeWidget::_sync_id_to_tag(const Json* profile, const QString& uid) {
    const std::string tag = field(profile, "unique_tag");
    // The id is written as text even when it looks like a number: 10 goes out as "10". A profile
    // without a tag, or an empty id, writes nothing.
    if (!tag.empty() && !uid.isEmpty()) emit write_tag(to_qstring(tag), Json(to_std(uid)));
}

void RecipeWidget::_on_id_activated(const QString& text) {
    if (edit_mode()) return;
    _sync_id_to_tag(_current_profile(), text.trimmed());
}

void RecipeWidget::_on_load_clicked() {
    if (edit_mode()) return;
    const Json* profile = _current_profile();
    const QString uid = _cb_id->currentText().trimmed();
    if (!profile || uid.isEmpty()) return;
    // A copy: the host's handlers run inside the emission and may change the profile list.
    const Json chosen = *profile;
    // Shown before the emission, so that a status the host sets while handling the request is not
    // overwritten by this one.
    show_status(QStringLiteral("Loading \"") + uid + QStringLiteral("\"\u2026"));
    emit recipe_load_requested(to_qstring(field(&chosen, "name")), uid);
    _sync_id_to_tag(&chosen, uid);
}

void RecipeWidget::_on_save_clicked() {
    if (edit_mode()) return;
    const Json* profile = _current_profile();
    const QString uid = _cb_id->currentText().trimmed();
    if (!profile || uid.isEmpty()) return;
    const Json chosen = *profile;
    emit recipe_save_requested(to_qstring(field(&chosen, "name")), uid);
    _sync_id_to_tag(&chosen, uid);
    // A new id is added at the end without reading the database again; the next refresh puts it in
    // its sorted place.
    if (_cb_id->findText(uid) < 0) _cb_id->addItem(uid);
    show_status(QStringLiteral("Saved \"") + uid + QStringLiteral("\""));
}

void RecipeWidget::_on_edit_clicked() {
    if (edit_mode()) return;
    const Json* profile = _current_profile();
    if (!profile) return;
    // Lack of authorization does not stop the request: the second argument is then true, which
    // asks for the table read-only.
    emit recipe_edit_requested(to_qstring(field(profile, "name")), !is_authorized(edit_allowed_groups));
}

std::set<std::string> RecipeWidget::all_tags() const {
    std::set<std::string> tags;
    // Covers every profile, not just the selected one, since the operator may switch to any of
    // them. receive_tag() drops values whose tag is not the selected profile's.
    if (const Json* profiles = _profiles())
        for (const Json& p : *profiles)
            if (std::string t = field(&p, "unique_tag"); !t.empty()) tags.insert(std::move(t));
    return tags;
}

void RecipeWidget::receive_tag(const std::string& name, const Json& value) {
    // There is no current profile until the controls exist, so a tag update does not build them.
    const Json* profile = _current_profile();
    if (!profile || name != field(profile, "unique_tag")) return;
    const QString text = value.is_null() ? QString() : to_qstring(value_to_text(value));
    const QSignalBlocker block(_cb_id);
    const int i = _cb_id->findText(text);
    if (i >= 0)
        _cb_id->setCurrentIndex(i);
    else
        _cb_id->setEditText(text);
}

void RecipeWidget::refresh_labels() {
    if (_controls)
        _controls->title->setText(to_qstring(widget_label));
    else
        update();
}

Json RecipeWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    Json groups = Json::array();
    for (const std::string& g : edit_allowed_groups) groups.push_back(g);
    d["edit_allowed_groups"] = std::move(groups);
    return d;
}

void RecipeWidget::from_dict(const Json& d) {
    std::vector<std::string> groups;
    if (d.is_object()) {
        const auto it = d.find("edit_allowed_groups");
        if (it != d.end() && !it->is_null()) {
            // The whole list is checked before the base class applies the record, so a wrong kind
            // throws while the widget is still unchanged. A missing or null key gives an empty
            // list, which replaces the groups held before.
            if (!it->is_array()) record_keys::wrong_kind("edit_allowed_groups", "a list of texts", *it);
            for (const Json& g : *it) {
                if (!g.is_string()) record_keys::wrong_kind("edit_allowed_groups", "a list of texts", *it);
                groups.push_back(g.get<std::string>());
            }
        }
    }
    HMIWidget::from_dict(d);
    edit_allowed_groups = std::move(groups);
    // The title label holds its own copy of widget_label, so it has to be set again after a load.
    refresh_labels();
}

}  // namespace velquor
