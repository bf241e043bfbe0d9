// The automatic tag assignment's whole-table operations: the row readers, Auto-Fill Unassigned
// (a unique bridge tag name for every blank row) and Apply (the rows written back into the
// device's field maps, and the mappings handed to the caller).
#include <map>
#include <set>

#include <QMessageBox>

#include "comms/device_io_manager.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/qt_text.h"

namespace velquor {

std::string AutoAssignTagsDialog::_row_mapped_tag(int row) const {
    const QTableWidgetItem* item = _table->item(row, MAPPED_TAG);
    // The stored name while the cell shows it, else what was typed; spaces around it are none of it.
    return item ? to_std(to_qstring(name_shown_in(*item, true)).trimmed()) : std::string();
}

std::string AutoAssignTagsDialog::_row_assign_direction(int row) const {
    const QTableWidgetItem* item = _table->item(row, ASSIGN_AS);
    return item ? to_std(item->text()) : std::string("Input");
}

void AutoAssignTagsDialog::_auto_fill_unassigned() {
    std::set<std::string> used = _existing_tag_names;
    // Every name already in the table is taken before the first proposal, wherever it stands.
    for (int r = 0; r < _table->rowCount(); ++r) {
        std::string tag = _row_mapped_tag(r);
        if (!tag.empty()) used.insert(std::move(tag));
    }
    for (int r = 0; r < _table->rowCount(); ++r) {
        if (!_row_mapped_tag(r).empty()) continue;
        const AutoAssignRow& row = _rows[static_cast<std::size_t>(r)];
        // The field's own Direction names it, not the Assign As box.
        const bool write = auto_assign::field_text(*row.field, "direction", "") == "Write";
        const std::string base = sanitize_device_prefix(_row_field_label(row)) + (write ? "_Output" : "_Input");
        std::string candidate = base;
        for (int n = 2; used.count(candidate); ++n) candidate = base + "_" + std::to_string(n);
        used.insert(candidate);
        _set_mapped_tag_cell(r, candidate);
    }
}

void AutoAssignTagsDialog::_apply() {
    const std::string protocol = auto_assign::field_text(_module, "protocol", "");
    const std::string prefix = device_tag_prefix(_module);
    Json result = Json::array();

    // The per-bit and per-element maps are rebuilt from the table alone, once per field; a field
    // is known by its map (all its rows point to it), never by its name.
    std::set<const Json*> bits_reset, elements_reset;
    for (const AutoAssignRow& row : _rows) {
        if (row.sub_kind == "bit" && bits_reset.insert(row.field).second) {
            (*row.field)["bit_mapped_tags"] = Json::object();
            (*row.field)["bit_assign_direction"] = Json::object();
        } else if (row.sub_kind == "elem" && elements_reset.insert(row.field).second) {
            (*row.field)["array_mapped_tags"] = Json::object();
            (*row.field)["array_assign_direction"] = Json::object();
        }
    }

    std::map<const Json*, std::string> raw_bases;
    for (int r = 0; r < static_cast<int>(_rows.size()); ++r) {
        const AutoAssignRow& row = _rows[static_cast<std::size_t>(r)];
        Json& field = *row.field;
        const std::string tag = _row_mapped_tag(r);
        const std::string assign = _row_assign_direction(r);
        std::string data_type = auto_assign::field_text(field, "data_type", "BOOL");
        auto base = raw_bases.find(row.field);
        if (base == raw_bases.end()) {
            // The name the device's tag generation gives this field's tag.
            const std::string_view kind = row.table_name == "Process" ? "PB" : "CB";
            base = raw_bases.emplace(row.field, field_tag_naming(protocol, prefix, field, kind).base).first;
        }
        std::string raw_tag = base->second;
        if (row.sub_index) {
            const std::string key = std::to_string(*row.sub_index);
            const bool bit = row.sub_kind == "bit";
            if (tag.empty()) continue;
            field[bit ? "bit_mapped_tags" : "array_mapped_tags"][key] = tag;
            field[bit ? "bit_assign_direction" : "array_assign_direction"][key] = assign;
            raw_tag += bit ? ".Bit" + key : "[" + key + "]";
            if (bit) data_type = "BOOL";
        } else {
            field["mapped_tag"] = tag;
            field["assign_direction"] = assign;
            if (tag.empty()) continue;
        }
        result.push_back(Json{{"raw_tag", std::move(raw_tag)},
                              {"bridge_tag", tag},
                              {"direction", assign == "Output" ? "Write" : "Read"},
                              {"data_type", std::move(data_type)}});
    }

    // The field maps already hold what the table says, refused or not: the table is the edit.
    if (result.empty() && !_had_mappings_on_open) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Auto Assign Tags"),
                        QStringLiteral("No field has a Mapped Tag set."));
        return;
    }
    // An empty result after mappings were shown on opening removes them all.
    mappings = std::move(result);
    accept();
}

}  // namespace velquor
