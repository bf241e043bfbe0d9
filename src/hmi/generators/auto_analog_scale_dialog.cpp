#include "hmi/generators/auto_analog_scale_dialog.h"

#include <cmath>
#include <set>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "hmi/app/dialog_look.h"
#include "hmi/generators/generator_dialog_parts.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

constexpr double BOUND_LIMIT = 1e9;
const QString DEFAULT_NAME = QStringLiteral("Auto_Analog_Scaling");
const QString SCALED_SUFFIX = QStringLiteral("_Scaled");
// The scaled field's text that the dialog itself last proposed; any other text is the user's.
constexpr const char* PROPOSAL_PROPERTY = "velquor_proposal";

// A stored bound: a number is taken as it is (the box clamps and rounds it); anything else, which
// only a hand-edited file holds, gives the default.
double stored_bound(const Json& input, const char* key, double fallback) {
    const Json& v = json_member(input, key);
    if (!v.is_number()) return fallback;
    const double d = v.get<double>();
    return std::isnan(d) ? fallback : d;
}

}  // namespace

QDoubleSpinBox* _spin(double value, QWidget* parent) {
    auto* s = new QDoubleSpinBox(parent);
    s->setDecimals(3);
    s->setRange(-BOUND_LIMIT, BOUND_LIMIT);
    s->setValue(value);
    return s;
}

AutoAnalogScaleDialog::AutoAnalogScaleDialog(TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                                             const Json& existing_source, QWidget* parent)
    : QDialog(parent), _tag_source(std::move(tag_source)), _add_tags(std::move(add_tags)) {
    setWindowTitle(QStringLiteral("Auto-Generation Analog Program"));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(820, 520);
    resize(900, 600);
    setStyleSheet(look::panel_style());
    auto* lay = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    _name_edit = new QLineEdit(DEFAULT_NAME, this);
    form->addRow(QStringLiteral("Routine Name:"), _name_edit);
    lay->addLayout(form);

    auto* help = new QLabel(QStringLiteral(
        "One row per Analog Input tag — click \"+ Add Row\" and pick its Raw Input Tag, check \"Include\" for each "
        "point you want scaled, set its Raw Min/Max (the raw tag's own operating range) and EU Min/Max (the "
        "corresponding engineering-unit range), and its Scaled Output Tag (auto-created if it doesn't already "
        "exist). Generates one ST routine computing every checked row's Scaled tag from its Raw Input tag every "
        "scan: Scaled = (Raw − RawMin) / (RawMax − RawMin) × (EUMax − EUMin) + EUMin."),
                            this);
    // One long line would widen the window past the screen.
    help->setWordWrap(true);
    lay->addWidget(help);

    _table = new QTableWidget(0, 7, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("Include"), QStringLiteral("Raw Input Tag"),
                                       QStringLiteral("Raw Min"), QStringLiteral("Raw Max"), QStringLiteral("EU Min"),
                                       QStringLiteral("EU Max"), QStringLiteral("Scaled Output Tag")});
    QHeaderView* header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(40);
    const int widths[] = {60, 240, 110, 110, 110, 110};
    for (int c = 0; c < 6; ++c) _table->setColumnWidth(c, widths[c]);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setStyleSheet(look::list_style());
    lay->addWidget(_table, 1);

    auto* row_buttons = new QHBoxLayout;
    _btn_add = new QPushButton(QStringLiteral("+ Add Row"), this);
    _btn_delete = new QPushButton(QStringLiteral("Delete"), this);
    row_buttons->addWidget(_btn_add);
    row_buttons->addWidget(_btn_delete);
    row_buttons->addStretch();
    lay->addLayout(row_buttons);

    _btn_generate = add_cancel_and_primary(this, lay, QStringLiteral("Generate && Save"));
    for (QPushButton* b : {_btn_add, _btn_delete}) b->setAutoDefault(false);

    connect(_btn_add, &QPushButton::clicked, this, [this] { _add_row(); });
    connect(_btn_delete, &QPushButton::clicked, this, [this] { _delete_rows(); });
    connect(_btn_generate, &QPushButton::clicked, this, [this] { _generate(); });

    if (existing_source.is_object() && !existing_source.empty()) _load_existing_source(existing_source);
}

void AutoAnalogScaleDialog::_add_row(const QString& raw_tag, double raw_min, double raw_max, double eu_min,
                                     double eu_max, const QString& scaled_tag, bool include) {
    const int r = _table->rowCount();
    _table->insertRow(r);

    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setAlignment(Qt::AlignCenter);
    auto* box = new QCheckBox(holder);
    box->setChecked(include);
    centre->addWidget(box);
    _table->setCellWidget(r, COL_INCLUDE, holder);

    auto* field = new TagField(_tag_source, _add_tags, raw_tag);
    field->pick_tag = [this](QWidget* parent, const Json& tags, const TagBrowserDialog::AddTags& add,
                             const QString& current) { return pick_tag(parent, tags, add, current); };
    _table->setCellWidget(r, COL_RAW_TAG, field);
    _table->setCellWidget(r, COL_RAW_MIN, _spin(raw_min));
    _table->setCellWidget(r, COL_RAW_MAX, _spin(raw_max));
    _table->setCellWidget(r, COL_EU_MIN, _spin(eu_min));
    _table->setCellWidget(r, COL_EU_MAX, _spin(eu_max));
    auto* scaled = new QLineEdit;
    show_stored_name(*scaled, to_std(scaled_tag));
    _table->setCellWidget(r, COL_SCALED_TAG, scaled);

    // The row is looked up from the edit at each change: rows above may be deleted meanwhile.
    // Every change (typed or picked) arrives through textChanged; keystrokes also through textEdited.
    QLineEdit* raw_edit = field->edit;
    connect(raw_edit, &QLineEdit::textChanged, this,
            [this, raw_edit](const QString& text) { _on_raw_changed(text, raw_edit, false); });
    connect(raw_edit, &QLineEdit::textEdited, this,
            [this, raw_edit](const QString& text) { _on_raw_changed(text, raw_edit, true); });
}

int AutoAnalogScaleDialog::_row_of_raw_edit(const QObject* edit) const {
    for (int r = 0; r < _table->rowCount(); ++r)
        if (const TagField* f = _raw_field(r); f && f->edit == edit) return r;
    return -1;
}

TagField* AutoAnalogScaleDialog::_raw_field(int row) const {
    return qobject_cast<TagField*>(_table->cellWidget(row, COL_RAW_TAG));
}

QLineEdit* AutoAnalogScaleDialog::_scaled_edit(int row) const {
    return qobject_cast<QLineEdit*>(_table->cellWidget(row, COL_SCALED_TAG));
}

double AutoAnalogScaleDialog::_bound(int row, int col) const {
    const auto* s = qobject_cast<QDoubleSpinBox*>(_table->cellWidget(row, col));
    return s ? s->value() : 0.0;
}

void AutoAnalogScaleDialog::_on_raw_changed(const QString& raw, QLineEdit* raw_edit, bool typed) {
    const int r = _row_of_raw_edit(raw_edit);
    QLineEdit* scaled = r < 0 ? nullptr : _scaled_edit(r);
    if (!scaled) return;
    if (raw.trimmed().isEmpty()) return;
    const std::string raw_name = name_shown_in(*raw_edit, true);
    const QString current = scaled->text();
    const QString last_proposal = scaled->property(PROPOSAL_PROPERTY).toString();
    const bool own_proposal = typed && !last_proposal.isEmpty() && current == last_proposal;
    if (!current.trimmed().isEmpty() && !own_proposal) return;
    const std::string proposal = raw_name + to_std(SCALED_SUFFIX);
    scaled->setProperty(PROPOSAL_PROPERTY, shown_name(proposal));
    show_stored_name(*scaled, proposal);
}

void AutoAnalogScaleDialog::_delete_rows() {
    std::set<int> rows;
    for (const QModelIndex& i : _table->selectionModel()->selectedIndexes()) rows.insert(i.row());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) _table->removeRow(*it);
}

void AutoAnalogScaleDialog::_load_existing_source(const Json& source) {
    if (const std::string name = json_text(source, "name"); !name.empty()) show_stored_name(*_name_edit, name);
    const Json& inputs = json_member(source, "inputs");
    if (!inputs.is_array()) return;
    // No repaint requests while hundreds of rows arrive.
    _table->setUpdatesEnabled(false);
    for (const Json& in : inputs)
        _add_row(to_qstring(json_text(in, "raw_tag")), stored_bound(in, "raw_min", 0.0),
                 stored_bound(in, "raw_max", 100.0), stored_bound(in, "eu_min", 0.0),
                 stored_bound(in, "eu_max", 100.0), to_qstring(json_text(in, "scaled_tag")), true);
    _table->setUpdatesEnabled(true);
}

bool AutoAnalogScaleDialog::_row_included(int row) const {
    const QWidget* holder = _table->cellWidget(row, COL_INCLUDE);
    const auto* box = holder ? holder->findChild<QCheckBox*>() : nullptr;
    return box && box->isChecked();
}

void AutoAnalogScaleDialog::_generate() {
    const QString title = windowTitle();
    const auto refuse = [&](const QString& text) { prompts.message(this, QMessageBox::Information, title, text); };
    // Left as shown, the field names the stored name and not its escapes; the routine takes the
    // name, so a new one that would show as another is refused, the field kept as typed.
    std::string name = name_shown_in(*_name_edit, true);
    if (name.empty()) name = to_std(DEFAULT_NAME);
    if (name != to_std(_name_edit->property("stored_name").toString()) &&
        refuse_hidden_name(prompts, this, title, "Routine", name))
        return;
    Json inputs = Json::array();
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (!_row_included(r)) continue;
        const QString row_name = QStringLiteral("Row %1").arg(r + 1);
        const QString raw_tag = _raw_field(r)->value();
        const QString scaled_tag = to_qstring(name_shown_in(*_scaled_edit(r))).trimmed();
        if (raw_tag.isEmpty()) return refuse(row_name + QStringLiteral(": set a Raw Input Tag before generating."));
        if (scaled_tag.isEmpty())
            return refuse(row_name + QStringLiteral(": set a Scaled Output Tag before generating."));
        const double raw_min = _bound(r, COL_RAW_MIN);
        const double raw_max = _bound(r, COL_RAW_MAX);
        if (raw_max == raw_min) return refuse(row_name + QStringLiteral(": Raw Max must be different from Raw Min."));
        inputs.push_back({{"raw_tag", to_std(raw_tag)},
                          {"raw_min", raw_min},
                          {"raw_max", raw_max},
                          {"eu_min", _bound(r, COL_EU_MIN)},
                          {"eu_max", _bound(r, COL_EU_MAX)},
                          {"scaled_tag", to_std(scaled_tag)}});
    }
    if (inputs.empty()) return refuse(QStringLiteral("Check at least one Analog Input row before generating."));
    result = {{"name", name}, {"inputs", std::move(inputs)}};
    accept();
}

}  // namespace velquor
