// UDT instances in the tag list: the definition list as the panel reaches it, the types manager
// with the instance sync that follows it, type and member renames, and the instance rename. The
// planning, expansion and sync belong to the UDT types service (udt_services()); without it the
// types manager cannot open and instances cannot be renamed.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QVBoxLayout>

#include <map>
#include <nlohmann/json.hpp>

#include "core/error_log.h"
#include "core/name_characters.h"
#include "hmi/qt_text.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/udt_services.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

// The same document with every map's keys sorted, so key order never counts as a change.
nlohmann::json sorted_copy(const Json& j) {
    if (j.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = sorted_copy(it.value());
        return out;
    }
    if (j.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const Json& e : j) out.push_back(sorted_copy(e));
        return out;
    }
    // Scalars make a round trip through text. The replace handler turns invalid UTF-8 into U+FFFD
    // where a plain dump would throw, so a tag with broken text can still be compared.
    return nlohmann::json::parse(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// One text for both documents, used to tell whether anything changed. The enclosing array keeps
// definitions and tags apart, so the two cannot run into each other.
std::string snapshot(const Json& defs, const Json& tags) {
    return sorted_copy(Json::array({defs, tags})).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads leniently: anything but an array gives an empty list, and entries that are not strings are
// skipped. Callers can therefore pass a plan field that is absent or null without checking it.
std::vector<std::string> string_list(const Json& j) {
    std::vector<std::string> out;
    if (j.is_array())
        for (const Json& e : j)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Old name to new name, in the iteration order of the map. Non-objects give no pairs and values
// that are not strings are left out, so an empty result means there is nothing to rename.
TagRenamePairs pairs_of(const Json& map) {
    TagRenamePairs out;
    if (map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
    return out;
}

// Names for a box, each shown as the tag panel shows it.
std::string joined(const std::vector<std::string>& names, std::size_t limit, const char* sep) {
    // Stops silently at `limit`; a caller that wants to show that names were left out adds the
    // ellipsis itself. SIZE_MAX takes the whole list.
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) out += (i ? sep : "") + visible_name(names[i]);
    return out;
}

}  // namespace

// Gives a reference into the project's own definitions, so edits through it are edits of the
// project. Without a source each call empties the fallback again, which also empties it for a
// reference obtained earlier.
Json& TagBrowserPanel::_udt_defs() {
    if (_udt_source) return _udt_source();
    // Never stored anywhere: what is added to it belongs to no project.
    _no_udt_defs = Json::array();
    return _no_udt_defs;
}

// Passes renames on to whatever else refers to tags by name. The batch hook gets all pairs in one
// call and takes precedence; the single hook gets them one at a time in list order. With neither
// set, nothing happens.
void TagBrowserPanel::_cascade(const TagRenamePairs& renames) {
    if (renames.empty()) return;
    if (_rename_cascade_batch) {
        _rename_cascade_batch(renames);
    } else if (_rename_cascade) {
        for (const auto& [old_name, new_name] : renames) _rename_cascade(old_name, new_name);
    }
}

// Runs the types manager, carries its renames into the tags, then offers the sync for each type an
// edit touches. Returns true when definitions or tags differ from their state before the dialog,
// and false when there is no service.
bool TagBrowserPanel::_open_udt_types() {
    const UdtServices* udt = udt_services();
    if (!udt) return false;
    Json& defs = _udt_defs();
    // Has to be taken before the dialog opens. The comparison at the end then covers edits,
    // renames and syncs together, and a change that was taken back counts as none.
    const std::string before = snapshot(defs, *_tags);
    const UdtManagerResult result = udt->open_types_manager(defs, *_tags, this, _find_references);

    // Member renames reach the element tags before any sync, or the sync would replace them.
    std::vector<std::string> report;
    // The hook stands in for apply_udt_tag_renames and does not run in addition to it. Either way
    // the returned lines open the report shown at the end.
    if (_udt_rename_hook)
        report = _udt_rename_hook(result.renamed, result.member_renames);
    else
        report = apply_udt_tag_renames(result.renamed, result.member_renames);

    // Looked up in the definitions as they stand after the dialog. The set can hold types that
    // were not edited themselves but contain an edited one.
    const std::set<std::string> affected = udt->types_using(result.edited, defs);
    for (const std::string& type : affected) {
        const std::vector<std::string> instances = udt->instances(*_tags, type);
        if (instances.empty()) continue;
        std::string extra;
        // Explains why an unedited type comes up. With Motor edited and Pump containing it, the
        // question for Pump reads: "Pump" (it contains Motor) changed. The brackets list all
        // edited types, not just those inside this one.
        if (!result.edited.count(type))
            extra = " (it contains " +
                    joined(std::vector<std::string>(result.edited.begin(), result.edited.end()), SIZE_MAX, ", ") + ")";
        std::string text = "\"" + visible_name(type) + "\"" + extra + " changed and is used by " + std::to_string(instances.size()) +
                           " tag instance(s) (" + joined(instances, 6, ", ") + (instances.size() > 6 ? "…" : "") +
                           ").\n\nAdd tags for new elements, update changed data types and delete tags for removed "
                           "elements?";
        // Any answer but Yes skips this type alone; its instances stay as they are and the
        // remaining types are still asked about.
        if (QMessageBox::question(this, QStringLiteral("Update Tag Instances"), to_qstring(text),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            continue;
        std::vector<std::string> added, retyped, removed;
        for (const std::string& inst : instances) {
            // Caught per instance, so one that cannot be synced adds its message to the report and
            // the others still go through. Other exception types are not caught here.
            try {
                const Json sync = udt->sync_instance(*_tags, inst, type, defs, true);
                for (const auto& n : string_list(sync.value("added", Json::array()))) added.push_back(n);
                for (const auto& n : string_list(sync.value("retyped", Json::array()))) retyped.push_back(n);
                for (const auto& n : string_list(sync.value("orphaned", Json::array()))) removed.push_back(n);
            } catch (const UdtValueError& e) {
                report.push_back(inst + ": " + e.what());
            }
        }
        report.push_back(type + ": " + std::to_string(added.size()) + " tag(s) added, " +
                         std::to_string(retyped.size()) + " retyped, " + std::to_string(removed.size()) + " removed.");
        if (!removed.empty()) {
            std::string line = "  Removed (any widget, log or recipe still referencing one will show blank/0):";
            for (std::size_t i = 0; i < removed.size() && i < 20; ++i) line += "\n    " + removed[i];
            if (removed.size() > 20) line += "\n    …";
            report.push_back(line);
        }
    }
    if (!report.empty()) {
        QStringList lines;
        for (const auto& l : report) lines << to_qstring(l);
        QMessageBox::information(this, QStringLiteral("Tag Instances Updated"), lines.join('\n'));
    }
    // apply_udt_tag_renames may already have sent a notice of its own, so a single run can send
    // two.
    const bool changed = snapshot(defs, *_tags) != before;
    if (changed) _change_notice();
    return changed;
}

// Rewrites the type on the tags first, then plans and applies the member renames, so the plan
// already sees tags carrying the new type names. Without the service the type names are still
// rewritten and only the member part is skipped. Returns lines for the report, empty when there is
// nothing to tell.
std::vector<std::string> TagBrowserPanel::apply_udt_tag_renames(const Json& type_renames, const Json& member_renames) {
    std::vector<std::string> report;
    const UdtServices* udt = udt_services();
    const TagRenamePairs types = pairs_of(type_renames);
    for (const auto& [old_type, new_type] : types)
        for (Json& t : *_tags)
            if (t.is_object() && t.contains("udt_type") && t["udt_type"] == old_type) t["udt_type"] = new_type;

    TagRenamePairs names;
    if (udt) {
        Json plan = udt->plan_member_renames(*_tags, member_renames.is_object() ? member_renames : Json::object(),
                                             _udt_defs());
        const std::vector<std::string> conflicts = string_list(plan.value("conflicts", Json::array()));
        if (!conflicts.empty()) {
            // Conflicts are new names that are already taken. Only the pairs leading to them are
            // dropped, and the rest of the plan goes ahead. With Run → Start and Spd → Speed
            // planned and Start taken, Spd is renamed and Run stays.
            const std::set<std::string> clash(conflicts.begin(), conflicts.end());
            Json kept_names = Json::object();
            std::set<std::string> dropped;
            for (const auto& [old_name, new_name] : pairs_of(plan["names"])) {
                if (clash.count(new_name))
                    dropped.insert(old_name);
                else
                    kept_names[old_name] = new_name;
            }
            // Addresses are keyed by the old tag name. Those of dropped tags must go too, or a tag
            // would keep its name and still get the new address.
            Json kept_addresses = Json::object();
            for (const auto& [old_name, address] : pairs_of(plan.value("addresses", Json::object())))
                if (!dropped.count(old_name)) kept_addresses[old_name] = address;
            plan["names"] = kept_names;
            plan["addresses"] = kept_addresses;
            std::string line = "Not renamed -- a tag with the new name already exists:";
            for (std::size_t i = 0; i < conflicts.size() && i < 20; ++i) line += "\n    " + visible_name(conflicts[i]);
            report.push_back(line);
        }
        // Read back from the plan after the trimming, so the tags, the cascade and the report work
        // from the same pairs.
        names = pairs_of(plan.value("names", Json::object()));
        if (!names.empty()) {
            udt->apply_member_renames(*_tags, plan);
            _cascade(names);
            const std::size_t addresses = pairs_of(plan.value("addresses", Json::object())).size();
            std::string line = std::to_string(names.size()) + " element tag(s) renamed, with every reference to them";
            if (addresses) line += " (" + std::to_string(addresses) + " PLC address(es) updated)";
            line += ":";
            for (std::size_t i = 0; i < names.size() && i < 20; ++i)
                line += "\n    " + names[i].first + " → " + names[i].second;
            if (names.size() > 20) line += "\n    …";
            report.push_back(line);
        }
    }
    if (!types.empty() || !names.empty()) _change_notice();
    return report;
}

// Gathers the element tags under the instance's root, asks for a new name, then plans the rename
// and applies it only if the plan reports neither error nor conflict. Returns without a dialog
// when no tag belongs to the root.
void TagBrowserPanel::_rename_udt_instance(const std::string& instance) {
    const UdtServices* udt = udt_services();
    if (!udt) return;
    const std::string root = udt->instance_rename_root(*_tags, instance);
    // Pointers into the tag list, good only until the list changes. They are used for the counts
    // and the label before the dialog runs, not in `apply`.
    std::vector<const Json*> members;
    for (const Json& t : *_tags)
        if (is_structure_member(json_text(t, "name"), root)) members.push_back(&t);
    if (members.empty()) return;
    std::string type;
    std::set<std::string> instances;
    // Stays true while each address under the root has a base address equal to the tag's instance
    // name. With eight such addresses and one whose base differs, the box below is shown but
    // starts unchecked.
    bool all_generated = true;
    std::size_t address_members = 0;
    for (const Json* m : members) {
        if (type.empty()) type = json_text(*m, "udt_type");
        const std::string inst = json_text(*m, "udt_instance");
        if (!inst.empty()) instances.insert(inst);
        if (is_structure_member(json_text(*m, "plc_address"), root)) {
            ++address_members;
            if (json_text(*m, "udt_base_address") != inst) all_generated = false;
        }
    }

    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Rename UDT Instance"));
    dlg.setMinimumWidth(380);
    dlg.setStyleSheet(QStringLiteral("background:#f5f6fa; color:#1e2d4a;"));
    auto* layout = new QVBoxLayout(&dlg);
    std::string label = "\"" + visible_name(root) + "\"";
    if (!type.empty()) label += " -- " + type;
    if (instances.size() > 1) label += ", array of " + std::to_string(instances.size()) + " instances";
    label += ", " + std::to_string(members.size()) +
             " element tag(s). All of them, and every reference to them, are renamed.";
    auto* lbl = new QLabel(to_qstring(label), &dlg);
    lbl->setWordWrap(true);
    layout->addWidget(lbl);
    auto* form = new QFormLayout;
    auto* edit = new QLineEdit(shown_name(root), &dlg);
    edit->setObjectName(QStringLiteral("e_new_name"));
    edit->selectAll();
    edit->setStyleSheet(QStringLiteral("background:#ffffff; border:1px solid #c8d0e0; padding:3px;"));
    form->addRow(QStringLiteral("New name:"), edit);
    layout->addLayout(form);
    auto* cb_addr = new QCheckBox(to_qstring("Also rename PLC addresses (" + visible_name(root) + ".* → new name)"), &dlg);
    cb_addr->setObjectName(QStringLiteral("cb_addresses"));
    cb_addr->setToolTip(QStringLiteral("Element addresses that start with the instance name -- the default when\n"
                                       "the tag was created with a blank PLC Address. Leave unchecked if the\n"
                                       "PLC-side tag keeps its old name and only the HMI name changes."));
    cb_addr->setChecked(address_members > 0 && all_generated);
    cb_addr->setVisible(address_members > 0);
    layout->addWidget(cb_addr);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    box->setStyleSheet(
        QStringLiteral("QPushButton { background:#2563ab; color:white; padding:4px 14px; border-radius:4px; }"));
    connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(box);
    // What OK does. `keeping`: the studio is closed or ended with the form open and nobody answers
    // a box: a name the rename refuses leaves the instance as it is, and the log says so.
    const auto apply = [&](bool keeping) {
        const auto warn = [this, keeping](const QString& text) {
            if (keeping)
                get_logger("tag_panel").warning("Rename UDT Instance: {} (not kept)", to_std(text));
            else
                QMessageBox::warning(this, QStringLiteral("Rename UDT Instance"), text);
        };
        const std::string typed = field_name(edit->text(), root);
        // The name it had is no new name (the plan says it is the same).
        try {
            if (typed != root) check_tag_name_characters(typed);
        } catch (const NameCharacterError& e) {
            warn(to_qstring(e.what()));
            return;
        }

        // Planned against the tag list as it is at OK. Both refusals below return before anything
        // is written, so a refused name leaves tags and references untouched.
        const Json plan = udt->plan_structure_rename(*_tags, root, typed, address_members > 0 && cb_addr->isChecked());
        const std::string error = plan.value("error", std::string());
        if (!error.empty()) {
            warn(to_qstring(error));
            return;
        }
        const std::vector<std::string> conflicts = string_list(plan.value("conflicts", Json::array()));
        if (!conflicts.empty()) {
            warn(to_qstring("These names already exist, so the instance can't be renamed:\n\n" +
                            joined(conflicts, 20, "\n")));
            return;
        }
        udt->apply_structure_rename(*_tags, plan);
        // value() returns a temporary; binding it to a const reference keeps it alive until the
        // end of the lambda.
        const Json& moved = plan.value("instances", Json::object());
        // Expanded rows are remembered by instance name, so moved instances are carried over to
        // their new names. Names the plan doesn't mention are kept as they are.
        std::set<std::string> expanded;
        for (const std::string& name : _expanded_udt) {
            const auto it = moved.is_object() ? moved.find(name) : moved.end();
            expanded.insert(it != moved.end() && it->is_string() ? it->get<std::string>() : name);
        }
        _expanded_udt = std::move(expanded);

        // Element names first, then the instance names (data transfers name whole structures); an
        // instance entry takes the place of an element entry of the same old name.
        TagRenamePairs cascade = pairs_of(plan.value("names", Json::object()));
        for (const auto& [old_name, new_name] : pairs_of(moved)) {
            const auto same = std::find_if(cascade.begin(), cascade.end(), [&](const auto& p) { return p.first == old_name; });
            if (same != cascade.end())
                same->second = new_name;
            else
                cascade.emplace_back(old_name, new_name);
        }
        _cascade(cascade);
        _change_notice();
    };
    // The callback refers to `apply` and the widgets on this stack frame, so it must not run after
    // this function returns. It may run during exec(); applied() then stops the rename from being
    // carried out a second time.
    const FormDraft* draft = new FormDraft(&dlg, [&] { apply(true); });
    if (dlg.exec() != QDialog::Accepted || draft->applied()) return;
    apply(false);
}

}  // namespace velquor
