// Array groups, the programmatic tag operations, and delete, copy and paste of selected rows.
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QTreeView>

#include "core/address_utils.h"
#include "core/name_characters.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/panels/tag_browser_panel.h"

namespace velquor {

namespace {

// A plain range test is also well defined for the negative char values of non-ASCII bytes, which
// std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a snapshot: a caller that adds or renames records must update its set by hand. Records
// without a string name are left out, and a duplicate name appears once.
std::set<std::string> name_set(const Json& tags) {
    std::set<std::string> names;
    for (const Json& rec : tags)
        if (rec.is_object() && rec.contains("name") && rec["name"].is_string()) names.insert(rec["name"].get<std::string>());
    return names;
}

// Must hold before a record's name is read with get<std::string>(), which throws when the value is
// not a string.
bool has_name(const Json& rec) { return rec.is_object() && rec.contains("name") && rec["name"].is_string(); }

// The names of bit tags whose source word is one of `words` and that are not in `words` themselves.
std::vector<std::string> dependent_bit_tags(const Json& tags, const std::set<std::string>& words) {
    // A vector keeps the order of the tag list, while `seen` stops two records of the same name
    // from listing it twice.
    std::vector<std::string> bits;
    std::set<std::string> seen;
    for (const Json& rec : tags) {
        const std::string source = json_text(rec, "bit_of_tag");
        if (source.empty() || !words.count(source) || !has_name(rec)) continue;
        const std::string name = rec["name"].get<std::string>();
        if (!words.count(name) && seen.insert(name).second) bits.push_back(name);
    }
    return bits;
}

// Keeps the records whose name is not in `names`, in order; returns how many went.
int remove_named(Json& tags, const std::set<std::string>& names) {
    // Rebuilding the array in one pass moves each kept record once, instead of shifting the tail
    // at every erase. Nameless records are kept. Positions taken before the call no longer hold
    // once something is removed.
    Json kept = Json::array();
    int removed = 0;
    for (Json& rec : tags) {
        if (has_name(rec) && names.count(rec["name"].get<std::string>())) {
            ++removed;
            continue;
        }
        kept.push_back(std::move(rec));
    }
    tags = std::move(kept);
    return removed;
}

// A stored name quoted in a message, shown as the panel shows it.
QString dquoted(const std::string& s) { return QStringLiteral("\"") + shown_name(s) + QStringLiteral("\""); }

// Python's str() of an entry value that becomes a text key.
std::string value_text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_to_text(v); }

}  // namespace

// Splits "Motor[12]" into "Motor" and 12 by walking back from the closing bracket over the digits:
// i stops at 6, digits is 2 and the base is the first 5 characters. Only the last subscript
// counts, so "Grid[1][2]" gives "Grid[1]" and 2.
std::optional<std::pair<std::string, std::int64_t>> _array_element(const std::string& name) {
    // The shortest element name is four characters, such as "A[0]".
    if (name.size() < 4 || name.back() != ']') return std::nullopt;
    std::size_t i = name.size() - 1;
    while (i > 0 && is_digit(name[i - 1])) --i;
    const std::size_t digits = name.size() - 1 - i;
    // i < 2 rejects "[12]", whose base would be empty, and zero digits rejects "Motor[]".
    if (digits == 0 || i < 2 || name[i - 1] != '[') return std::nullopt;
    const auto index = int_from_text(std::string_view(name).substr(i, digits));
    if (!index) return std::nullopt;
    return std::make_pair(name.substr(0, i - 1), *index);
}

// Maps each element index of `base` to its position in `tags`. Gaps are simply absent, and when
// two records give the same index the later one wins. Appending to the list keeps the positions
// valid; removing records does not.
std::map<std::int64_t, std::size_t> _array_siblings(const Json& tags, const std::string& base) {
    std::map<std::int64_t, std::size_t> siblings;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto element = _array_element(json_text(tags[i], "name"));
        if (element && element->first == base) siblings[element->second] = i;
    }
    return siblings;
}

// Tries "Pump_Copy", then "Pump_Copy2", "Pump_Copy3" and so on until one is free. The name is not
// reserved here: a caller that makes several must insert each result into its set before asking
// for the next.
std::string _unique_tag_name(const std::string& base_name, const std::set<std::string>& existing_names) {
    const std::string base = base_name.empty() ? std::string("Tag") : base_name;
    std::string candidate = base + "_Copy";
    for (int n = 2; existing_names.count(candidate); ++n) candidate = base + "_Copy" + std::to_string(n);
    return candidate;
}

// Returns false, with the list untouched, when an address can't be stepped, a name clashes or the
// user declines. It sends no change notice itself. An unchanged dimension takes the shrinking path
// with nothing to delete and only rewrites array_dim.
bool TagBrowserPanel::_resize_array(const std::string& base, std::int64_t old_dim, std::int64_t new_dim,
                                    const std::string& data_type, std::size_t* keep_index) {
    Json& tags = *_tags;
    const auto siblings = _array_siblings(tags, base);
    if (new_dim > old_dim) {
        // Element 0 is the template for the new elements: its address is the one stepped from, and
        // its retentive and internal flags are copied.
        const auto first = siblings.find(0);
        // This points into `tags`, so everything needed from it is read before the list grows
        // below.
        const Json* element0 = first == siblings.end() ? nullptr : &tags[first->second];
        // Without an element 0, or without an address on it, the element's own name serves as the
        // address to step from.
        std::string addr0 = base + "[0]";
        if (element0 && element0->contains("plc_address")) addr0 = value_text_of((*element0)["plc_address"]);
        // A missing retentive field counts as true, the same default add_tags writes.
        const bool retentive = element0 ? (!element0->contains("retentive") || is_truthy((*element0)["retentive"])) : true;
        const bool internal = element0 && element0->contains("internal") && is_truthy((*element0)["internal"]);
        // The new records are built aside, so a failure halfway through leaves no partly grown
        // array in the list.
        Json fresh = Json::array();
        try {
            for (std::int64_t i = old_dim; i < new_dim; ++i) {
                Json rec = Json::object();
                rec["name"] = base + "[" + std::to_string(i) + "]";
                rec["data_type"] = data_type;
                rec["description"] = "";
                // The step is counted from element 0 and not from the last existing element, so
                // going from 4 to 6 steps addr0 by 4 and then by 5.
                rec["plc_address"] = increment_plc_address(addr0, i, data_type);
                rec["array_dim"] = new_dim;
                rec["initial_value"] = "";
                rec["retentive"] = retentive;
                if (internal) rec["internal"] = true;
                fresh.push_back(std::move(rec));
            }
        } catch (const std::out_of_range& e) {
            // The stepped address would leave the number range of its syntax.
            QMessageBox::warning(this, QStringLiteral("Resize Array"),
                                 QStringLiteral("Can't step the PLC address for the new elements: ") + e.what());
            return false;
        }
        // A clash arises when an element already exists past the old dimension: growing from 4 to
        // 8 while "Motor[5]" is in the list is refused as a whole.
        const std::set<std::string> taken = name_set(tags);
        QStringList clashes;
        for (const Json& rec : fresh)
            if (taken.count(rec["name"].get<std::string>())) clashes << shown_name(rec["name"].get<std::string>());
        if (!clashes.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Duplicate Tag"),
                                 QStringLiteral("These tag names already exist: ") + clashes.join(QStringLiteral(", ")));
            return false;
        }
        // Every element carries the dimension of the whole array, so the existing ones are updated
        // along with the new.
        for (const auto& [index, pos] : siblings) tags[pos]["array_dim"] = new_dim;
        for (Json& rec : fresh) tags.push_back(std::move(rec));
        return true;
    }

    // Shrinking from 10 to 6 collects elements 6 to 9. Indexes with no record are skipped, so the
    // count in the question is the number of tags really deleted.
    std::vector<std::string> doomed;
    for (std::int64_t i = new_dim; i < old_dim; ++i) {
        const auto it = siblings.find(i);
        if (it != siblings.end()) doomed.push_back(json_text(tags[it->second], "name"));
    }
    if (!doomed.empty()) {
        QStringList listing;
        for (std::size_t i = 0; i < doomed.size() && i < 20; ++i) listing << to_qstring(doomed[i]);
        QString list_text = listing.join('\n');
        if (doomed.size() > 20) list_text += QStringLiteral("\n… and %1 more").arg(doomed.size() - 20);
        // The tag list is filled in last because each arg() call scans the text so far: a name
        // containing "%2" would otherwise be taken for a placeholder.
        const QString text = QStringLiteral("Reducing Array Dim to %1 will delete these %2 tags:\n\n%3\n\n"
                                            "Any widget, log, or recipe still referencing one of these will show "
                                            "blank/0. Continue?")
                                 .arg(new_dim)
                                 .arg(doomed.size())
                                 .arg(list_text);
        if (QMessageBox::question(this, QStringLiteral("Resize Array"), text, QMessageBox::Yes | QMessageBox::No) !=
            QMessageBox::Yes)
            return false;
    }
    // This has to come before the removal, which shifts the positions held in `siblings`.
    for (const auto& [index, pos] : siblings)
        if (index < new_dim) tags[pos]["array_dim"] = new_dim;
    if (!doomed.empty()) {
        const std::set<std::string> gone(doomed.begin(), doomed.end());
        // The caller's position moves down by the number of deleted records in front of it,
        // counted while they are still there. With elements 6 to 9 deleted ahead of it, position
        // 16 becomes 12.
        if (keep_index) {
            std::size_t before = 0;
            for (std::size_t i = 0; i < *keep_index && i < tags.size(); ++i)
                if (has_name(tags[i]) && gone.count(tags[i]["name"].get<std::string>())) ++before;
            *keep_index -= before;
        }
        remove_named(tags, gone);
    }
    return true;
}

// Appends the entries that have a usable new name and returns those names in order. Entries that
// are not objects, have no name or repeat a taken name are skipped silently; only names refused
// for their characters are reported.
std::vector<std::string> TagBrowserPanel::add_tags(const Json& entries) {
    std::vector<std::string> added;
    if (!entries.is_array()) return added;
    std::set<std::string> existing = name_set(*_tags);
    // The position of the first appended record, which tells the notice where the new ones begin.
    const std::size_t first = _tags->size();
    // Imports and generators hand names in here: one that would show as another is left out and
    // named with its character, not added.
    QStringList refused;
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        // Trimmed before the duplicate test, so " Pump " counts as "Pump".
        const std::string name(strip_ascii(json_text(entry, "name")));
        if (name.empty() || existing.count(name)) continue;
        try {
            check_tag_name_characters(name);
        } catch (const NameCharacterError& e) {
            refused << to_qstring(e.what());
            continue;
        }
        // The record is built field by field, so keys of the entry that are not handled here are
        // dropped.
        Json rec = Json::object();
        rec["name"] = name;
        rec["data_type"] = entry.contains("data_type") ? entry["data_type"] : Json("BOOL");
        rec["description"] = entry.contains("description") ? entry["description"] : Json("");
        // An empty or missing address falls back to the tag's name; rename_tags relies on that
        // equality to let the address follow.
        rec["plc_address"] =
            entry.contains("plc_address") && is_truthy(entry["plc_address"]) ? entry["plc_address"] : Json(name);
        rec["array_dim"] = entry.contains("array_dim") && is_truthy(entry["array_dim"]) ? entry["array_dim"] : Json(1);
        rec["initial_value"] = entry.contains("initial_value") ? entry["initial_value"] : Json("");
        rec["retentive"] = entry.contains("retentive") ? entry["retentive"] : Json(true);
        // bit_index is written only together with a source word, and defaults to bit 0.
        if (entry.contains("bit_of_tag") && is_truthy(entry["bit_of_tag"])) {
            rec["bit_of_tag"] = entry["bit_of_tag"];
            rec["bit_index"] = entry.contains("bit_index") ? entry["bit_index"] : Json(0);
        }
        // A device wins over the internal flag, so a record never gets both. The flag must be a
        // literal true; other truthy values such as 1 or "yes" don't count.
        if (entry.contains("device_id") && is_truthy(entry["device_id"]))
            rec["device_id"] = entry["device_id"];
        else if (entry.contains("internal") && entry["internal"] == true)
            rec["internal"] = true;
        if (entry.contains("udt_instance") && is_truthy(entry["udt_instance"])) {
            rec["udt_type"] = entry.value("udt_type", Json(""));
            rec["udt_instance"] = entry["udt_instance"];
            rec["udt_base_address"] = entry.value("udt_base_address", Json(""));
        }
        _tags->push_back(std::move(rec));
        // Recording the name at once makes the first of two equal names in the same batch win.
        existing.insert(name);
        added.push_back(name);
    }
    if (!added.empty()) _append_notice(first);
    if (!refused.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Tag Name"),
                             QStringLiteral("These tags were not added:\n") + refused.join(QStringLiteral("\n")));
    return added;
}

// Removes without asking and without looking for references, unlike _on_delete_tag. Names not in
// the list are ignored, and the notice goes out only when something was removed.
int TagBrowserPanel::remove_tags(const std::vector<std::string>& names) {
    std::set<std::string> doomed(names.begin(), names.end());
    // The dependent names are all collected before the loop starts, so inserting into `doomed`
    // here doesn't affect the search.
    for (const std::string& bit : dependent_bit_tags(*_tags, doomed)) doomed.insert(bit);
    const int removed = remove_named(*_tags, doomed);
    if (removed > 0) _change_notice();
    return removed;
}

// Pairs apply one after another against the names as they stand by then: A to B followed by B to C
// leaves the tag as C. A pair whose target is still taken is skipped, so swapping two names
// directly changes nothing.
int TagBrowserPanel::rename_tags(const TagRenamePairs& mapping) {
    std::set<std::string> existing = name_set(*_tags);
    int renamed = 0;
    for (const auto& [old_name, new_name] : mapping) {
        if (old_name == new_name || !existing.count(old_name) || existing.count(new_name)) continue;
        const auto index = _find_tag(old_name);
        if (!index) continue;
        Json& rec = (*_tags)[*index];
        // Only an address that merely repeats the name follows the rename; a real PLC address
        // stays as it is.
        if (rec.contains("plc_address") && rec["plc_address"] == old_name) rec["plc_address"] = new_name;
        rec["name"] = new_name;
        // The bit tags of the word read and write through its name: they follow it.
        for (Json& other : *_tags)
            if (other.is_object() && other.contains("bit_of_tag") && other["bit_of_tag"] == old_name)
                other["bit_of_tag"] = new_name;
        // Frees the old name and takes the new one for the pairs that follow.
        existing.erase(old_name);
        existing.insert(new_name);
        ++renamed;
    }
    if (renamed > 0) _change_notice();
    return renamed;
}

// The value is stored as text whatever its JSON type, a string unchanged. Returns false and sends
// no notice when the tag doesn't exist.
bool TagBrowserPanel::set_initial_value(const std::string& name, const Json& value) {
    const auto index = _find_tag(name);
    if (!index) return false;
    (*_tags)[*index]["initial_value"] = value_text_of(value);
    _change_notice();
    return true;
}

// Widens the selection by its bit tags, splits it into tags still referenced and tags free to go,
// reports the first group and asks about the second. Nothing is removed before the final Yes.
void TagBrowserPanel::_on_delete_tag() {
    const QModelIndexList rows = _selected_rows();
    if (rows.isEmpty()) return;
    std::vector<std::string> selection = _tag_names_for_items(rows);
    // Bit tags of a selected word go with it, so none is left reading through a deleted source.
    const std::set<std::string> selected(selection.begin(), selection.end());
    // Kept apart from `selected`, because later steps treat a bit tag the user picked differently
    // from one that only came along with its word.
    const std::vector<std::string> bits = dependent_bit_tags(*_tags, selected);
    selection.insert(selection.end(), bits.begin(), bits.end());

    // The lookup is an optional callback; when none is set, no tag counts as referenced.
    TagReferenceMap refs = _find_references ? _find_references(selection) : TagReferenceMap{};
    // A word whose bit tag is still used stays, or that bit tag would lose its source.
    for (const Json& rec : *_tags) {
        // The added reason makes the word itself a key of `refs`, so the split below puts it with
        // the referenced tags. A word that already has an entry gets no further reason.
        const std::string source = json_text(rec, "bit_of_tag");
        const std::string name = json_text(rec, "name");
        if (!source.empty() && selected.count(source) && refs.count(name) && !refs.count(source))
            refs[source].push_back("its bit tag \"" + visible_name(name) + "\", which is still referenced");
    }
    std::vector<std::string> referenced, deletable;
    for (const std::string& name : selection) (refs.count(name) ? referenced : deletable).push_back(name);
    // A bit tag whose word stays needs no deleting on its word's account.
    std::set<std::string> staying_words(referenced.begin(), referenced.end());
    // If word Status is selected and of its bit tags Run is referenced and Idle is not, Status
    // stays because of Run, and Idle is dropped from the deletion too. Had the user selected Idle
    // as well, it would still be offered.
    std::erase_if(deletable, [&](const std::string& name) {
        if (selected.count(name)) return false;
        const auto index = _find_tag(name);
        return index && staying_words.count(json_text((*_tags)[*index], "bit_of_tag"));
    });

    if (!referenced.empty()) {
        QStringList block;
        // At most 10 tags with 5 references each are spelled out, to keep the box a readable size;
        // the rest are only counted.
        for (std::size_t i = 0; i < referenced.size() && i < 10; ++i) {
            const auto& texts = refs[referenced[i]];
            block << dquoted(referenced[i]) + QStringLiteral(":");
            for (std::size_t j = 0; j < texts.size() && j < 5; ++j) block << QStringLiteral("    • ") + to_qstring(texts[j]);
            if (texts.size() > 5) block << QStringLiteral("    … and %1 more").arg(texts.size() - 5);
        }
        if (referenced.size() > 10) block << QStringLiteral("… and %1 more referenced tag(s)").arg(referenced.size() - 10);
        QString text = QStringLiteral("Can't delete %1 tag%2 still referenced elsewhere in the project:\n\n%3\n\n"
                                      "Remove or repoint those references first, then delete again.")
                           .arg(referenced.size())
                           .arg(referenced.size() == 1 ? QString() : QStringLiteral("s"))
                           .arg(block.join('\n'));
        if (!deletable.empty())
            text += QStringLiteral("\n\n%1 other selected tag%2 no references and will still be offered below.")
                        .arg(deletable.size())
                        .arg(deletable.size() == 1 ? QStringLiteral(" has") : QStringLiteral("s have"));
        QMessageBox::warning(this, selection.size() == 1 ? QStringLiteral("Delete Tag") : QStringLiteral("Delete Tags"),
                             text);
        // With nothing left to offer, the warning is the whole answer and no question follows.
        if (deletable.empty()) return;
    }

    QString question;
    if (deletable.size() == 1) {
        question = QStringLiteral("Delete tag ") + dquoted(deletable.front()) + QStringLiteral("?");
    } else {
        QStringList names;
        for (std::size_t i = 0; i < deletable.size() && i < 20; ++i) names << shown_name(deletable[i]);
        question = QStringLiteral("Delete these %1 tags?\n\n").arg(deletable.size()) + names.join('\n');
        if (deletable.size() > 20) question += QStringLiteral("\n… and %1 more").arg(deletable.size() - 20);
    }
    if (QMessageBox::question(this, deletable.size() == 1 ? QStringLiteral("Delete Tag") : QStringLiteral("Delete Tags"),
                              question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    remove_named(*_tags, std::set<std::string>(deletable.begin(), deletable.end()));
    _change_notice();
}

// Fills the panel's own clipboard with full copies of the records, so later edits or deletions of
// the originals don't change what is pasted.
void TagBrowserPanel::_on_copy_tags() {
    const QModelIndexList rows = _selected_rows();
    if (rows.isEmpty()) return;
    std::set<std::string> names;
    // Instance rows are skipped. If nothing else is selected, the clipboard ends up empty and
    // Paste is disabled.
    for (const QModelIndex& row : rows)
        if (!_is_instance_item(row)) names.insert(_model->row_name(row));
    _clipboard = Json::array();
    // Going through the tag list, not the selection, gives the copies list order whatever order
    // the rows were clicked in.
    for (const Json& rec : *_tags)
        if (has_name(rec) && names.count(rec["name"].get<std::string>())) _clipboard.push_back(rec);
    _btn_paste->setEnabled(!_clipboard.empty());
}

// The clipboard is left as it was, so pasting again works and yields the next free names:
// "Pump_Copy", then "Pump_Copy2".
void TagBrowserPanel::_on_paste_tags() {
    if (_clipboard.empty()) return;
    std::set<std::string> existing = name_set(*_tags);
    std::set<std::string> fresh_names;
    Json fresh = Json::array();
    // A copy is a new name: one that would show as another is refused as every entry refuses it,
    // and said, while the others are pasted.
    QStringList refused;
    for (const Json& source : _clipboard) {
        // All fields except the name and the device are kept: the copy has the same plc_address,
        // and a copied bit tag still refers to the original word.
        Json copy = source;
        if (!copy.is_object()) continue;
        // A pasted tag is a manual tag of the main connection: left in a device's list, the
        // device's next regeneration or removal would overwrite or delete it.
        copy.erase("device_id");
        const std::string name = _unique_tag_name(json_text(source, "name"), existing);
        try {
            check_tag_name_characters(name);
        } catch (const NameCharacterError& e) {
            refused << to_qstring(e.what());
            continue;
        }
        copy["name"] = name;
        // Later clipboard entries must see this name as taken, or two of them could receive the
        // same one.
        existing.insert(name);
        fresh_names.insert(name);
        fresh.push_back(std::move(copy));
    }
    for (Json& rec : fresh) _tags->push_back(std::move(rec));
    if (!fresh_names.empty()) {
        // The notice comes before the selection, which looks the new names up in the model.
        _change_notice();
        _select_tags_by_name(fresh_names);
    }
    if (!refused.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Tag Name"),
                             QStringLiteral("These tags were not added:\n") + refused.join(QStringLiteral("\n")));
}

// Replaces the current selection with the rows of `names` and scrolls to one of them. Names
// without a row are skipped; if none has one, the selection is just cleared.
void TagBrowserPanel::_select_tags_by_name(const std::set<std::string>& names) {
    QItemSelection rows;
    QModelIndex first;
    for (const std::string& name : names) {
        const QModelIndex row = _model->index_of_tag(name);
        if (!row.isValid()) continue;
        // Spans from the found cell to the last column, so the whole row is selected.
        rows.select(row, row.siblingAtColumn(_model->columnCount() - 1));
        // The row revealed is the one of the name the list holds first.
        if (!first.isValid() || _model->record_of(row) < _model->record_of(first)) first = row;
    }
    // One call with the collected ranges changes the selection once, instead of once per tag.
    _tree->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (first.isValid()) _tree->scrollTo(first);
}

}  // namespace velquor
