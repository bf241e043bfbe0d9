#include "hmi/ladder/auto_output_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <algorithm>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

#include "hmi/ladder/ladder_designer_dialog.h"
#include "logic/codegen/auto_output_rungs.h"
#include "logic/st/routine_calls.h"
#include "hmi/qt_text.h"
#include "hmi/tools/window_registry.h"

namespace velquor {

namespace {

const char* const OUTPUT_DEFAULT_NAME = "Auto_Output_Program";
const QString DUPLICATE_TITLE = QStringLiteral("Duplicate Output Program");
const QString TICK = QStringLiteral("\u2714  ");

QString output_quoted(const std::string& s) { return QStringLiteral("\"") + shown_name(s) + QStringLiteral("\""); }

}  // namespace

bool is_generated_output_program(const Json& routine) {
    const Json& source = json_member(routine, "auto_output_source");
    return source.is_object() && !source.empty();
}

Json blank_step_condition() { return Json{{"sequence", ""}, {"rows", Json::array()}}; }

LadderRoutineRef ladder_routine_ref(const Json& routines, std::size_t index) {
    return {json_member(routines[index], "ladder_id"), index};
}

std::optional<std::size_t> find_ladder_routine(const Json& routines, const LadderRoutineRef& ref) {
    if (!routines.is_array()) return std::nullopt;
    if (!ref.ladder_id.is_null()) return record_index(routines, "ladder_id", ref.ladder_id);
    if (ref.index < routines.size() && json_member(routines[ref.index], "ladder_id").is_null()) return ref.index;
    return std::nullopt;
}

AutoOutputLadderDialog::AutoOutputLadderDialog(const AutoOutputRequest& request)
    : QDialog(request.parent),
      prompts(request.prompts),
      _tag_source(request.tag_source),
      _add_tags(request.add_tags),
      _logic_udt_defs(request.logic_udt_defs ? *request.logic_udt_defs : _own_udts),
      _ladder_routines(request.ladder_routines ? *request.ladder_routines : _own_ladders) {
    static const Json none = Json::array();
    _seq_step_tags = auto_output::find_sequence_step_tags(request.sequences ? *request.sequences : none,
                                                      request.logic_routines ? *request.logic_routines : none);

    setWindowTitle(QStringLiteral("Auto-Generate Output Program"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(780, 680);
    resize(920, 860);
    setStyleSheet(QStringLiteral("background:") + QLatin1String(LADDER_C_PANEL_BG) + QStringLiteral("; color:#1e2d4a;"));

    auto* root = new QVBoxLayout(this);

    auto* program_row = new QHBoxLayout;
    program_row->addWidget(new QLabel(QStringLiteral("Output Program:"), this));
    _existing_combo = new QComboBox(this);
    _existing_combo->addItem(QStringLiteral("-- New Output Program --"));
    if (_ladder_routines.is_array())
        for (std::size_t i = 0; i < _ladder_routines.size(); ++i) {
            if (!is_generated_output_program(_ladder_routines[i])) continue;
            _existing_combo->addItem(shown_name(json_text(_ladder_routines[i], "name")),
                                     static_cast<int>(_combo_refs.size()));
            _combo_refs.push_back(ladder_routine_ref(_ladder_routines, i));
        }
    program_row->addWidget(_existing_combo, 1);
    auto* btn_new = new QPushButton(QStringLiteral("+ New Output Program"), this);
    btn_new->setToolTip(QStringLiteral(
        "Clears the form to build another Output Program routine from scratch, leaving whichever one is currently "
        "loaded untouched (Generate must be clicked to save it first if you want to keep it)."));
    connect(btn_new, &QPushButton::clicked, this, [this] { _start_new_output_program(); });
    program_row->addWidget(btn_new);
    _btn_duplicate = new QPushButton(QStringLiteral("Duplicate\u2026"), this);
    _btn_duplicate->setToolTip(QStringLiteral(
        "Load a copy of the selected Output Program under a new name, ready to tweak -- click Generate && Open "
        "Routine afterward to save it as a separate routine, leaving the original exactly as it was."));
    connect(_btn_duplicate, &QPushButton::clicked, this, &AutoOutputLadderDialog::_duplicate_output_program);
    program_row->addWidget(_btn_duplicate);
    connect(_existing_combo, &QComboBox::currentIndexChanged, this, &AutoOutputLadderDialog::_on_existing_combo_changed);
    root->addLayout(program_row);

    auto* name_row = new QHBoxLayout;
    name_row->addWidget(new QLabel(QStringLiteral("Routine Name:"), this));
    _name_edit = new QLineEdit(QString::fromLatin1(OUTPUT_DEFAULT_NAME), this);
    name_row->addWidget(_name_edit);
    root->addLayout(name_row);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    auto* common = new QGroupBox(QStringLiteral("Common Input Tags (used in every rung -- leave blank to omit)"));
    auto* form = new QFormLayout(common);
    for (const auto& [key, label] : _AUTO_LADDER_SYSTEM_FIELDS) {
        auto* field = new TagField(_tag_source, _add_tags, QString(), common);
        form->addRow(QString::fromLatin1(label) + QLatin1Char(':'), field);
        _sys_fields.emplace_back(key, field);
    }
    splitter->addWidget(_scrollable(common));
    auto* interlocks = new QGroupBox(QStringLiteral("Additional Interlocks"));
    _build_interlocks_pane(interlocks);
    splitter->addWidget(_scrollable(interlocks));
    auto* outputs = new QGroupBox(QStringLiteral("Output Tags / MAN_CMD Tags"));
    _build_outputs_pane(outputs);
    splitter->addWidget(outputs);
    root->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const QString& text, const QString& tip, void (AutoOutputLadderDialog::*slot)()) {
        auto* b = new QPushButton(text, this);
        if (!tip.isEmpty()) b->setToolTip(tip);
        connect(b, &QPushButton::clicked, this, [this, slot] { (this->*slot)(); });
        buttons->addWidget(b);
        return b;
    };
    button(QStringLiteral("+ Add Output Row"), QString(), &AutoOutputLadderDialog::_add_row);
    button(QStringLiteral("\u21bb Reload from OUTPUTS UDT"),
           QStringLiteral("Repopulate the table from the project's OUTPUTS tags/UDT, discarding any rows added/edited by hand."),
           &AutoOutputLadderDialog::_autofill_from_outputs_udt);
    button(QStringLiteral("Delete Row"), QString(), &AutoOutputLadderDialog::_delete_rows);
    button(QStringLiteral("Copy Row(s)"),
           QStringLiteral("Copy the selected Output row(s) -- tag, MAN_CMD tag and its \"Use MAN_CMD\" state, and "
                          "Additional Interlocks -- for Paste Row(s) (Ctrl+C). A quick way to build several similar "
                          "outputs without rebuilding each one's interlocks by hand."),
           &AutoOutputLadderDialog::_copy_rows);
    _btn_paste_rows = button(QStringLiteral("Paste Row(s)"),
                             QStringLiteral("Append whatever Copy Row(s) last captured as new Output row(s) at the end "
                                            "of the table (Ctrl+V)."),
                             &AutoOutputLadderDialog::_paste_rows);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* generate = new QPushButton(QStringLiteral("Generate && Open Routine"), this);
    generate->setStyleSheet(QStringLiteral("background:#2563ab; color:white; font-weight:bold; padding:5px 14px;"));
    connect(generate, &QPushButton::clicked, this, &AutoOutputLadderDialog::_generate);
    buttons->addWidget(generate);
    root->addLayout(buttons);

    connect(new QShortcut(QKeySequence::Copy, this), &QShortcut::activated, this, &AutoOutputLadderDialog::_copy_rows);
    connect(new QShortcut(QKeySequence::Paste, this), &QShortcut::activated, this, &AutoOutputLadderDialog::_paste_rows);

    std::optional<std::size_t> at;
    if (request.existing_source) at = find_ladder_routine(_ladder_routines, *request.existing_source);
    if (at && is_generated_output_program(_ladder_routines[*at])) {
        int index = 0;
        for (int i = 1; i < _existing_combo->count() && index == 0; ++i)
            if (_combo_routine(i) == at) index = i;
        _select_combo_quietly(index);
        const Json& routine = _ladder_routines[*at];
        _load_existing_source(routine["auto_output_source"], json_text(routine, "name"));
    } else {
        _name_edit->setText(to_qstring(_unused_default_name()));
        _autofill_from_outputs_udt();
    }
    _update_paste_rows_enabled();
    _update_duplicate_enabled();

    _splitter = splitter;
    _common_pane = common;
    _interlocks_pane = interlocks;
    _outputs_pane = outputs;
    _fit_panes();
}

void AutoOutputLadderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (_panes_fit_on_screen) return;
    _panes_fit_on_screen = true;
    // Once shown the panes have their styles, fonts and final width, which make their rows taller
    // than a measure taken while the dialog was built: they are shared out again then.
    QTimer::singleShot(0, this, [this] { _fit_panes(); });
}

void AutoOutputLadderDialog::_fit_panes() {
    // The two upper panes get the height their content takes at the width they are laid out to
    // (a size hint taken before the layout runs reckons the interlocks note's lines for another
    // width, and the rows and buttons below it end cut), the interlocks table at its room for four
    // rows; the outputs table takes the rest.
    layout()->activate();
    const auto needs = [](QWidget* pane) {
        // The width the pane has in its scroll area's view, once that view is laid out.
        int width = pane->width();
        if (auto* area = qobject_cast<QScrollArea*>(pane->parentWidget() ? pane->parentWidget()->parentWidget() : nullptr))
            width = std::max(width, area->viewport()->width());
        const int for_width = pane->heightForWidth(width);
        return std::max(for_width > 0 ? for_width : 0, pane->sizeHint().height());
    };
    const int row = _table->verticalHeader()->defaultSectionSize();
    const int four_rows = _extra_table->horizontalHeader()->sizeHint().height() + 4 * row + 2 * _extra_table->frameWidth();
    const int common_height = needs(_common_pane);
    const int interlocks_height =
        needs(_interlocks_pane) - _extra_table->sizeHint().height() + std::max(_extra_table->minimumHeight(), four_rows);
    const auto rest = [&] {
        return _splitter->height() - common_height - interlocks_height - 2 * _splitter->handleWidth();
    };
    // The outputs table wants room for a few rows: a dialog opening too low for that grows, as
    // far as its screen holds it.
    const int outputs_room = _outputs_pane->minimumSizeHint().height() + 4 * row;
    if (isVisible() && rest() < outputs_room) {
        if (QScreen* on = screen()) {
            const int frame = std::max(frameGeometry().height() - height(), 32);
            const int tallest = on->availableGeometry().height() - frame;
            const int wanted = std::min(height() + outputs_room - rest(), tallest);
            if (wanted > height()) {
                resize(width(), wanted);
                if (frameGeometry().bottom() > on->availableGeometry().bottom())
                    move(x(), std::max(on->availableGeometry().top(), on->availableGeometry().bottom() - frameGeometry().height()));
                layout()->activate();
            }
        }
    }
    // On a screen too low for the upper panes and the outputs table's own least, the splitter
    // shares out what there is in the old proportions.
    if (rest() >= _outputs_pane->minimumSizeHint().height())
        _splitter->setSizes({common_height, interlocks_height, rest()});
    else
        _splitter->setSizes({100, interlocks_height, 360});
}

QScrollArea* AutoOutputLadderDialog::_scrollable(QWidget* widget) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(widget);
    return area;
}

std::optional<std::size_t> AutoOutputLadderDialog::loaded_routine() const {
    return _combo_routine(_existing_combo->currentIndex());
}

TagField* AutoOutputLadderDialog::_sys_field(const char* key) const {
    for (const auto& [k, field] : _sys_fields)
        if (k == key) return field;
    return nullptr;
}

std::optional<std::size_t> AutoOutputLadderDialog::_combo_routine(int index) const {
    const QVariant data = _existing_combo->itemData(index);
    if (index <= 0 || !data.isValid()) return std::nullopt;
    const int ref = data.toInt();
    if (ref < 0 || ref >= static_cast<int>(_combo_refs.size())) return std::nullopt;
    return find_ladder_routine(_ladder_routines, _combo_refs[static_cast<std::size_t>(ref)]);
}

void AutoOutputLadderDialog::_select_combo_quietly(int index) {
    const QSignalBlocker quiet(_existing_combo);
    _existing_combo->setCurrentIndex(index);
}

Json AutoOutputLadderDialog::_tags() const { return tags_of(_tag_source); }

std::string AutoOutputLadderDialog::_unused_default_name() const {
    const std::set<std::string> used = record_names(_ladder_routines);
    if (!used.count(OUTPUT_DEFAULT_NAME)) return OUTPUT_DEFAULT_NAME;
    for (int n = 2;; ++n) {
        std::string candidate = std::string(OUTPUT_DEFAULT_NAME) + "_" + std::to_string(n);
        if (!used.count(candidate)) return candidate;
    }
}

void AutoOutputLadderDialog::_on_existing_combo_changed(int index) {
    if (!_existing_combo->itemData(index).isValid()) {
        _start_new_output_program(true);
        return;
    }
    const std::optional<std::size_t> at = _combo_routine(index);
    if (!at) {
        _outputs_status->setText(QStringLiteral("\u26a0  The output program ") + QStringLiteral("\"") + _existing_combo->itemText(index) + QStringLiteral("\"") +
                                 QStringLiteral(" is no longer in the project -- nothing was loaded."));
    } else {
        const Json& routine = _ladder_routines[*at];
        const Json& source = json_member(routine, "auto_output_source");
        _load_existing_source(source.is_object() ? source : Json::object(), json_text(routine, "name"));
    }
    _update_duplicate_enabled();
}

void AutoOutputLadderDialog::_start_new_output_program(bool _from_combo) {
    if (!_from_combo) _select_combo_quietly(0);
    for (const auto& [key, field] : _sys_fields) field->edit->clear();
    _name_edit->setText(to_qstring(_unused_default_name()));
    // A fresh dialog in a project without OUTPUTS members starts with no rows: so does a new program.
    _fill_output_rows({});
    _autofill_from_outputs_udt();
    _update_duplicate_enabled();
}

void AutoOutputLadderDialog::_update_duplicate_enabled() {
    _btn_duplicate->setEnabled(_existing_combo->currentData().isValid());
}

void AutoOutputLadderDialog::_duplicate_output_program() {
    const std::optional<std::size_t> at = _combo_routine(_existing_combo->currentIndex());
    if (!at) return;
    const std::string current = json_text(_ladder_routines[*at], "name");
    const std::set<std::string> used = record_names(_ladder_routines);
    const std::string base = current.empty() ? std::string(OUTPUT_DEFAULT_NAME) : current;
    std::string suggestion = base + "_Copy";
    for (int n = 2; used.count(suggestion); ++n) suggestion = base + "_Copy" + std::to_string(n);
    const std::optional<QString> answer =
        ask_name(prompts, this, DUPLICATE_TITLE, QStringLiteral("New name for a copy of ") + output_quoted(current) + QLatin1Char(':'),
                 to_qstring(suggestion), "Routine", [](const QString& a) { return to_std(a.trimmed()); });
    if (!answer) return;
    const std::string name = to_std(answer->trimmed());
    if (name.empty()) {
        prompts.message(this, QMessageBox::Critical, DUPLICATE_TITLE, QStringLiteral("Enter a name for the copy."));
        return;
    }
    if (used.count(name)) {
        prompts.message(this, QMessageBox::Critical, DUPLICATE_TITLE,
                        QStringLiteral("A routine named ") + output_quoted(name) +
                            QStringLiteral(" already exists -- pick a different name."));
        return;
    }
    // The prompt ran modally: the routine may have gone meanwhile.
    const std::optional<std::size_t> still = _combo_routine(_existing_combo->currentIndex());
    if (!still) return;
    const Json& source = json_member(_ladder_routines[*still], "auto_output_source");
    if (!_load_existing_source(source.is_object() ? source : Json::object())) return;
    show_stored_name(*_name_edit, name);
    _select_combo_quietly(0);
    _update_duplicate_enabled();
    _outputs_status->setText(TICK + QStringLiteral("Duplicated ") + output_quoted(current) + QStringLiteral(" as ") + output_quoted(name) +
                             QStringLiteral(" -- edit whatever's needed, then Generate to save it as a new routine."));
}

std::optional<Json> AutoOutputLadderDialog::_migrate_extra_entry(const Json& entry, std::string* why) {
    const auto refuse = [why](const char* reason) -> std::optional<Json> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!entry.is_array()) return refuse("not a list");
    if (entry.size() < 2) return refuse("fewer than two elements");
    Json position = entry[0];
    Json join = "AND";
    Json node = entry[1];
    if (entry.size() == 3) {
        if (entry[1] == "AND" || entry[1] == "OR") join = entry[1];
        node = entry[2];
    }
    if (!position.is_string()) return refuse("its position is not text");
    if (!node.is_object()) return refuse("its condition is not a map");
    return Json::array({std::move(position), std::move(join), std::move(node)});
}

bool AutoOutputLadderDialog::_load_existing_source(const Json& source, const std::optional<std::string>& routine_name) {
    // Everything is checked before the form changes, so a bad source never loads halfway.
    const auto unreadable = [this](const char* why) {
        _outputs_status->setText(QStringLiteral("\u26a0  The saved program could not be read: ") + QString::fromUtf8(why) +
                                 QStringLiteral(". Nothing was loaded."));
        return false;
    };
    if (!source.is_object()) return unreadable("it is not a map");
    const Json& system = json_member(source, "system_tags");
    if (!system.is_null() && !system.is_object()) return unreadable("its common input tags are not a map");
    const Json& rows = json_member(source, "rows");
    if (!rows.is_null() && !rows.is_array()) return unreadable("its output rows are not a list");

    std::vector<std::string> skipped;
    std::vector<std::pair<TagField*, std::string>> system_values;
    for (const auto& [key, label] : _AUTO_LADDER_SYSTEM_FIELDS) {
        const auto it = system.is_object() ? system.find(key) : system.end();
        if (!system.is_object() || it == system.end()) continue;
        if (it->is_string())
            system_values.emplace_back(_sys_field(key), it->get<std::string>());
        else
            skipped.push_back(std::string(label) + " (not text)");
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<Json> extras;
    std::vector<Json> conditions;
    std::vector<bool> enabled;
    const std::size_t stored = rows.is_array() ? rows.size() : 0;
    for (std::size_t i = 0; i < stored; ++i) {
        const Json& row = rows[i];
        const std::string where = "row " + std::to_string(i + 1);
        if (!row.is_object()) {
            skipped.push_back(where + " (not a map)");
            continue;
        }
        const Json& output = json_member(row, "output");
        const Json& man_cmd = json_member(row, "man_cmd");
        if ((!output.is_null() && !output.is_string()) || (!man_cmd.is_null() && !man_cmd.is_string())) {
            skipped.push_back(where + " (its tags are not text)");
            continue;
        }
        Json row_extras = Json::array();
        const Json& saved = json_member(row, "extras");
        if (saved.is_array()) {
            for (std::size_t j = 0; j < saved.size(); ++j) {
                std::string why;
                if (std::optional<Json> entry = _migrate_extra_entry(saved[j], &why))
                    row_extras.push_back(std::move(*entry));
                else
                    skipped.push_back(where + " interlock " + std::to_string(j + 1) + " (" + why + ")");
            }
        } else if (!saved.is_null()) {
            skipped.push_back(where + " interlocks (not a list)");
        }
        const Json& condition = json_member(row, "seq_condition");
        const Json& flag = json_member(row, "man_cmd_enabled");
        pairs.emplace_back(json_text(row, "output"), json_text(row, "man_cmd"));
        extras.push_back(std::move(row_extras));
        conditions.push_back(_sanitize_seq_condition(condition.is_object() ? condition : Json::object()));
        enabled.push_back(flag.is_boolean() ? flag.get<bool>() : true);
    }

    for (const auto& [field, value] : system_values) show_stored_name(*field->edit, value);
    _fill_output_rows(pairs, &extras, &conditions, &enabled);
    const std::string saved_name = json_text(source, "name");
    const std::string name = routine_name && !routine_name->empty() ? *routine_name : saved_name;
    if (!name.empty()) show_stored_name(*_name_edit, name);
    QString status = TICK + QStringLiteral("Loaded the previously generated program \u2014 ") + QString::number(pairs.size()) +
                     QStringLiteral(" output(s). Edit whatever's needed, then Generate to update it.");
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& s : skipped) list += (list.empty() ? "" : "; ") + s;
        status += QStringLiteral(" Skipped what could not be read: ") + to_qstring(list) + QLatin1Char('.');
    }
    _outputs_status->setText(status);
    return true;
}

Json AutoOutputLadderDialog::_sanitize_seq_condition(const Json& raw) const {
    const std::string name = json_text(raw, "sequence");
    if (!_seq_step_tags.is_object() || !_seq_step_tags.contains(name)) return blank_step_condition();
    Json rows = Json::array();
    const Json& saved = json_member(raw, "rows");
    if (saved.is_array())
        for (const Json& r : saved) {
            const Json& join = json_member(r, "join");
            const Json& op = json_member(r, "op");
            bool known_op = false;
            for (const char* o : SEQ_STEP_OPS) known_op = known_op || op == o;
            const Json& value = json_member(r, "value");
            rows.push_back(Json{{"join", join == "AND" || join == "OR" ? join : Json("AND")},
                                {"op", known_op ? op : Json("=")},
                                {"value", value.is_null() ? Json("") : value}});
        }
    return Json{{"sequence", name}, {"rows", std::move(rows)}};
}

void AutoOutputLadderDialog::_generate() {
    Json system = Json::object();
    for (const auto& [key, field] : _sys_fields) system[key] = to_std(field->value());
    const auto value = [&system](const char* key) -> const std::string& { return system[key].get_ref<const std::string&>(); };
    _sync_current_row_extras();
    Json rungs = Json::array();
    Json saved = Json::array();
    for (int r = 0; r < _table->rowCount(); ++r) {
        const std::string output = to_std(_row_output(r));
        if (output.empty()) continue;
        const QTableWidgetItem* cmd_item = _table->item(r, 1);
        std::string man_cmd_text = cmd_item ? to_std(to_qstring(name_shown_in(*cmd_item)).trimmed()) : std::string();
        if (man_cmd_text.empty()) man_cmd_text = "MAN_CMD." + output;
        const QTableWidgetItem* use_item = _table->item(r, 2);
        const bool enabled = !use_item || use_item->checkState() == Qt::Checked;
        const Json row_extras = r < static_cast<int>(_row_extras.size()) ? _row_extras[static_cast<std::size_t>(r)]
                                                                         : Json::array();
        rungs.push_back(auto_output::build_auto_output_rung(value("comm1"), value("comm2"), value("comm3"),
                                                            value("auto_mode"), value("man_mode"),
                                                            enabled ? man_cmd_text : std::string(), output, row_extras,
                                                            auto_output::output_rung_comment(output)));
        saved.push_back(Json{{"output", output},
                             {"man_cmd", man_cmd_text},
                             {"man_cmd_enabled", enabled},
                             {"extras", row_extras},
                             {"seq_condition", blank_step_condition()}});
    }
    if (rungs.empty()) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("No Outputs"),
                        QStringLiteral("Add at least one output row first."));
        return;
    }
    // Left as shown, the field names the stored name and not its escapes.
    std::string name = name_shown_in(*_name_edit, true);
    if (name.empty()) name = OUTPUT_DEFAULT_NAME;
    // The routine takes the name: one that would show as another is refused, the field kept.
    if (name != to_std(_name_edit->property("stored_name").toString()) &&
        refuse_hidden_name(prompts, this, windowTitle(), "Routine", name))
        return;
    result = Json{{"name", name},
                  {"rungs", std::move(rungs)},
                  {"auto_output_source", {{"name", name}, {"system_tags", std::move(system)}, {"rows", std::move(saved)}}}};
    accept();
}

}  // namespace velquor
