/*
 * Shows a JSON tag list as a two-level Qt tree: plain tags and one row per UDT instance on top,
 * element tags below their instance. rebuild empties everything and lets append turn records into
 * rows; append also takes in records added at the end later. Rows hold record positions in the
 * borrowed list, so removing or reordering records needs a rebuild. An index's internal id is 0
 * for a top row and the group number plus one for a child. A hash table leads from a tag name to
 * its row, which is how set_value finds the cell to refresh.
 */
#include "hmi/panels/tag_list_model.h"

#include <algorithm>
#include <functional>

#include <QFont>

#include "core/name_characters.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"

namespace velquor {

// Returned under Qt::UserRole in the first column of an instance row. Tag rows return nothing for
// that role, which tells the two apart.
const QString TagListModel::INSTANCE_MARK = QStringLiteral("udt_instance");

namespace {

// `absent` is the answer when the key is missing; a key that is present goes by its truthiness. A
// record without either key thus counts as not internal, but as retentive.
bool flag(const Json& record, const char* key, bool absent) {
    if (!record.is_object() || !record.contains(key)) return absent;
    return is_truthy(record[key]);
}

std::string tooltip_for(const Json& record, const std::string& name) {
    std::string tip = name;
    const std::string description = json_text(record, "description");
    if (!description.empty()) tip += "\n" + description;
    const std::string address = json_text(record, "plc_address");
    // An internal tag shows no address even if one is stored. For other tags an address equal to
    // the name is left out, since it would only repeat the first line.
    if (flag(record, "internal", false)) {
        tip += "\nInternal (memory) tag";
        if (flag(record, "retentive", true)) tip += ", retentive";
    } else if (!address.empty() && address != name) {
        tip += "\nAddress: " + address;
    }
    const std::string source = json_text(record, "bit_of_tag");
    if (!source.empty()) {
        // A missing index, or one that does not convert to an integer, is shown as bit 0.
        const Json index = record.is_object() ? record.value("bit_index", Json(0)) : Json(0);
        const auto bit = value_to_int(index);
        tip += "\n(bit " + std::to_string(bit.value_or(0)) + " of " + source + ")";
    }
    return tip;
}

// The view points into the record's own string, so it is good only while that record stays
// unchanged. A value that is not a string reads as empty.
std::string_view text_view(const Json& map, const char* key) {
    const Json& v = json_member(map, key);
    return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

// Whether the lower-case `needle` occurs in `text` ignoring case, as Qt's toLower folds it. Plain
// ASCII, which tag names nearly always are, is folded here without a QString per record.
bool contains_folded(std::string_view text, const std::string& needle, std::string& scratch) {
    if (needle.empty()) return true;
    // The length shortcut holds for ASCII only. Lowering can lengthen UTF-8: Ⱥ takes two bytes and
    // its lower-case form three, so a shorter text could still match.
    if (text.size() < needle.size() && std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        return false;
    scratch.assign(text);
    bool ascii = true;
    for (char& c : scratch) {
        if (c & 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Starts again from the original text, because the loop above stopped partway and left scratch
    // only partly folded.
    if (!ascii) scratch = to_std(to_qstring(std::string(text)).toLower());
    return scratch.find(needle) != std::string::npos;
}

// Mixes both halves of a 64-bit hash into 32 bits. Equal hashes are no proof of equal names, so
// lookups compare the name as well.
std::uint32_t hash_of(std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

TagListModel::TagListModel(QObject* parent) : QAbstractItemModel(parent) {}

// Without a list, or past its end, this returns a shared null value, so the reference can be read
// in either case and its fields come out empty.
const Json& TagListModel::record(std::size_t i) const {
    static const Json none;
    return _tags && i < _tags->size() ? (*_tags)[i] : none;
}

std::string_view TagListModel::name_of(std::size_t i) const { return text_view(record(i), "name"); }

// Matching the instance name too means a search for an instance keeps all its elements, whatever
// their own names are. The needle must already be lower case. The scratch buffer lives on between
// calls to save an allocation per record.
bool TagListModel::shows(const Json& rec, const std::string& needle) const {
    if (needle.empty()) return true;
    thread_local std::string scratch;
    return contains_folded(text_view(rec, "name"), needle, scratch) ||
           contains_folded(text_view(rec, "udt_instance"), needle, scratch);
}

// Sizes go 16, 32, 64 and so on; they must stay powers of two for the mask to work as a modulo. A
// slot holds the position in _named plus one, so that 0 can mean free. Stored hashes are reused,
// so no name is read here.
void TagListModel::grow_slots() {
    std::vector<std::uint32_t> table(std::max<std::size_t>(16, _slots.size() * 2), 0);
    const std::size_t mask = table.size() - 1;
    for (std::size_t n = 0; n < _named.size(); ++n) {
        std::size_t at = _named[n].hash & mask;
        while (table[at]) at = (at + 1) & mask;
        table[at] = static_cast<std::uint32_t>(n + 1);
    }
    _slots = std::move(table);
}

// Probes from the hashed slot until a free one; enter_name keeps at least half the table free, so
// the search ends. Names are read from the records, not stored. The returned pointer goes stale
// when another name is entered.
const TagListModel::Named* TagListModel::find_name(std::string_view name) const {
    if (_slots.empty()) return nullptr;
    const std::uint32_t hash = hash_of(name);
    const std::size_t mask = _slots.size() - 1;
    for (std::size_t at = hash & mask; _slots[at]; at = (at + 1) & mask) {
        const Named& n = _named[_slots[at] - 1];
        if (n.hash == hash && name_of(n.record) == name) return &n;
    }
    return nullptr;
}

// Points the name at this record, replacing an existing entry without asking which record is
// later. That decision is the caller's, see the end of append.
void TagListModel::enter_name(std::uint32_t rec, std::uint32_t group_plus1, std::uint32_t row) {
    const std::string_view name = name_of(rec);
    const std::uint32_t hash = hash_of(name);
    if (!_slots.empty()) {
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t at = hash & mask; _slots[at]; at = (at + 1) & mask) {
            Named& n = _named[_slots[at] - 1];
            if (n.hash == hash && name_of(n.record) == name) {
                n = Named{rec, group_plus1, row, hash};
                return;
            }
        }
    }
    // Grows before the table would be more than half full. Eight names fit in 16 slots; the ninth
    // gives 18 > 16 and doubles it to 32. An empty table grows to 16 on the first name.
    if ((_named.size() + 1) * 2 > _slots.size()) grow_slots();
    _named.push_back(Named{rec, group_plus1, row, hash});
    const std::size_t mask = _slots.size() - 1;
    std::size_t at = hash & mask;
    while (_slots[at]) at = (at + 1) & mask;
    // The entry was just pushed, so the size is its position plus one, the form the slots use.
    _slots[at] = static_cast<std::uint32_t>(_named.size());
}

// Starts over with another list or filter; a null list leaves the model empty. Values and cuts are
// keyed by record position, so they are dropped too and have to be set again afterwards.
void TagListModel::rebuild(const Json* tags, const std::string& needle) {
    beginResetModel();
    _tags = tags;
    _top.clear();
    _groups.clear();
    _group_by_instance.clear();
    _named.clear();
    _slots.clear();
    _values.clear();
    _cuts.clear();
    // Freed, not kept: a list that shrank leaves no tables of its larger size behind.
    _top.shrink_to_fit();
    _named.shrink_to_fit();
    // The reset ends while the model is empty, because append announces its rows as insertions,
    // which must not be nested inside a reset.
    endResetModel();
    append(0, needle);
}

// Adds rows for the records from `first` on; those before it must have been taken in already.
// Returns the rows of newly created groups only, not of groups that merely grew.
std::vector<QModelIndex> TagListModel::append(std::size_t first, const std::string& needle) {
    std::vector<QModelIndex> made;
    if (!_tags || first >= _tags->size()) return made;
    const std::size_t old_top = _top.size();
    const std::size_t old_groups = _groups.size();
    // Children for groups that already have rows: inserted group by group, at their ends.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> more_children;
    std::unordered_map<std::uint32_t, std::size_t> more_at;
    std::vector<std::uint32_t> new_top;
    for (std::size_t i = first; i < _tags->size(); ++i) {
        const Json& rec = (*_tags)[i];
        if (!shows(rec, needle)) continue;
        const auto at = static_cast<std::uint32_t>(i);
        const std::string inst(text_view(rec, "udt_instance"));
        if (inst.empty()) {
            new_top.push_back(at);
            continue;
        }
        auto it = _group_by_instance.find(inst);
        if (it == _group_by_instance.end()) {
            Group g;
            g.instance = inst;
            g.type = json_text(rec, "udt_type");
            // Final from the start, since top rows are only ever added at the end. With five rows
            // present and two new ones collected, the group gets row 7.
            g.top_row = static_cast<int>(old_top + new_top.size());
            it = _group_by_instance.emplace(inst, static_cast<std::uint32_t>(_groups.size())).first;
            _groups.push_back(std::move(g));
            new_top.push_back(GROUP_BIT | it->second);
        }
        // A new group's row isn't announced yet, so its children can be stored directly and appear
        // along with it. Groups the views already know need an insertion signal of their own, so
        // their children are held back.
        if (it->second >= old_groups) {
            _groups[it->second].children.push_back(at);
        } else {
            auto slot = more_at.find(it->second);
            if (slot == more_at.end()) {
                slot = more_at.emplace(it->second, more_children.size()).first;
                more_children.emplace_back(it->second, std::vector<std::uint32_t>());
            }
            more_children[slot->second].second.push_back(at);
        }
    }
    for (auto& [group, children] : more_children) {
        Group& g = _groups[group];
        const int from = static_cast<int>(g.children.size());
        // The range is inclusive: two children added to a group of three are rows 3 to 4. The
        // signal has to come before the vector changes.
        beginInsertRows(createIndex(g.top_row, 0, quintptr(0)), from, from + static_cast<int>(children.size()) - 1);
        g.children.insert(g.children.end(), children.begin(), children.end());
        endInsertRows();
    }
    if (!new_top.empty()) {
        beginInsertRows(QModelIndex(), static_cast<int>(old_top), static_cast<int>(old_top + new_top.size()) - 1);
        _top.insert(_top.end(), new_top.begin(), new_top.end());
        endInsertRows();
    }
    // The later of two records of a name keeps the entry, wherever their rows stand: top-level
    // rows are entered first, then the children, each only over an earlier record.
    for (std::size_t row = old_top; row < _top.size(); ++row)
        if (!(_top[row] & GROUP_BIT)) enter_name(_top[row], 0, static_cast<std::uint32_t>(row));
    std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> children;
    for (const auto& [group, list] : more_children) {
        const Group& g = _groups[group];
        // The added children are the last ones of the group. With five children of which two are
        // new, r runs from 3 to 4.
        for (std::size_t r = g.children.size() - list.size(); r < g.children.size(); ++r)
            children.push_back({g.children[r], {group + 1, static_cast<std::uint32_t>(r)}});
    }
    for (std::size_t group = old_groups; group < _groups.size(); ++group) {
        const Group& g = _groups[group];
        for (std::size_t r = 0; r < g.children.size(); ++r)
            children.push_back({g.children[r], {static_cast<std::uint32_t>(group + 1), static_cast<std::uint32_t>(r)}});
        made.push_back(createIndex(g.top_row, 0, quintptr(0)));
    }
    // Children arrive group by group, not in record order. If group A holds records 0 and 4 and
    // group B record 2, with 4 and 2 sharing a name, 4 is entered first and 2 must not replace it.
    for (const auto& [rec, where] : children) {
        const Named* known = find_name(name_of(rec));
        if (!known || known->record < rec) enter_name(rec, where.first, where.second);
    }
    return made;
}

QModelIndex TagListModel::index_of(const Named& n, int column) const {
    if (n.group_plus1 == 0) return createIndex(static_cast<int>(n.row), column, quintptr(0));
    return createIndex(static_cast<int>(n.row), column, quintptr(n.group_plus1));
}

QModelIndex TagListModel::index_of_tag(const std::string& name) const {
    const Named* n = find_name(name);
    return n ? index_of(*n, 0) : QModelIndex();
}

// Returns false when no row carries the name, for instance because the filter hides it. True means
// the tag is shown, even if nothing had to be redrawn.
bool TagListModel::set_value(const std::string& name, const QString& text, const QString& cut) {
    const Named* n = find_name(name);
    if (!n) return false;
    QString& shown = _values[n->record];
    const auto was_cut = _cuts.find(n->record);
    const bool same_cut = was_cut == _cuts.end() ? cut.isEmpty() : was_cut->second == cut;
    // The lookup above creates an empty string for a record without a value, so an empty text
    // would look unchanged. It is therefore passed on each time.
    if (shown == text && !text.isEmpty() && same_cut) return true;
    shown = text;
    if (cut.isEmpty()) {
        if (was_cut != _cuts.end()) _cuts.erase(was_cut);
    } else {
        _cuts[n->record] = cut;
    }
    const QModelIndex cell = index_of(*n, 1);
    // The font and tooltip roles are included because a cut value is shown in italics, with the
    // cut text as its tooltip.
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::FontRole, Qt::ToolTipRole});
    return true;
}

// Gives nothing for instance rows, for indexes of other models and for positions that no longer
// exist. Callers can thus tell a tag row from the rest by the result alone.
std::optional<std::size_t> TagListModel::record_of(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    const quintptr group = index.internalId();
    if (group == 0) {
        if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= _top.size()) return std::nullopt;
        const std::uint32_t entry = _top[index.row()];
        if (entry & GROUP_BIT) return std::nullopt;
        return entry;
    }
    if (group > _groups.size()) return std::nullopt;
    const Group& g = _groups[group - 1];
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= g.children.size()) return std::nullopt;
    return g.children[index.row()];
}

bool TagListModel::is_group(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() != 0) return false;
    return index.row() >= 0 && static_cast<std::size_t>(index.row()) < _top.size() && (_top[index.row()] & GROUP_BIT);
}

std::string TagListModel::row_name(const QModelIndex& index) const {
    if (is_group(index)) return _groups[_top[index.row()] & ~GROUP_BIT].instance;
    const auto rec = record_of(index);
    return rec ? std::string(name_of(*rec)) : std::string();
}

std::vector<QModelIndex> TagListModel::group_rows() const {
    std::vector<QModelIndex> rows;
    rows.reserve(_groups.size());
    for (const Group& g : _groups) rows.push_back(createIndex(g.top_row, 0, quintptr(0)));
    return rows;
}

QModelIndex TagListModel::group_row(const std::string& instance) const {
    const auto it = _group_by_instance.find(instance);
    return it == _group_by_instance.end() ? QModelIndex() : createIndex(_groups[it->second].top_row, 0, quintptr(0));
}

QModelIndex TagListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= 3) return QModelIndex();
    if (!parent.isValid()) {
        if (static_cast<std::size_t>(row) >= _top.size()) return QModelIndex();
        return createIndex(row, column, quintptr(0));
    }
    // Only instance rows have children, so asking below a tag row gives an invalid index.
    if (!is_group(parent)) return QModelIndex();
    const std::uint32_t group = _top[parent.row()] & ~GROUP_BIT;
    if (static_cast<std::size_t>(row) >= _groups[group].children.size()) return QModelIndex();
    return createIndex(row, column, quintptr(group + 1));
}

// The group's stored top row makes this a direct lookup with no search. Parents are given in
// column 0, the column under which rowCount reports children.
QModelIndex TagListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0 || child.internalId() > _groups.size()) return QModelIndex();
    return createIndex(_groups[child.internalId() - 1].top_row, 0, quintptr(0));
}

int TagListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(_top.size());
    if (parent.column() != 0 || !is_group(parent)) return 0;
    return static_cast<int>(_groups[_top[parent.row()] & ~GROUP_BIT].children.size());
}

int TagListModel::columnCount(const QModelIndex&) const { return 3; }

bool TagListModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TagListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this) return {};
    const int column = index.column();
    // Instance rows are answered first, because record_of gives nothing for them and they would
    // otherwise come out blank.
    if (is_group(index)) {
        const Group& g = _groups[_top[index.row()] & ~GROUP_BIT];
        switch (role) {
            case Qt::DisplayRole:
                if (column == 0) return to_qstring(visible_name(g.instance));
                if (column == 2) return to_qstring(g.type) + QStringLiteral(" (UDT)");
                return QString();
            case Qt::UserRole:
                return column == 0 ? QVariant(INSTANCE_MARK) : QVariant();
            case Qt::FontRole:
                if (column == 0) {
                    QFont bold;
                    bold.setBold(true);
                    return bold;
                }
                return {};
            case Qt::ToolTipRole:
                if (column != 0) return {};
                return to_qstring(g.instance + "\nUDT instance of " + g.type + "\nDouble-click to rename the whole instance.");
            default:
                return {};
        }
    }
    const auto rec = record_of(index);
    if (!rec) return {};
    switch (role) {
        case Qt::DisplayRole:
            // A stored name with a bidirectional or invisible character shows it as its escape,
            // so that the name shown is the one stored.
            if (column == 0) return to_qstring(visible_name(name_of(*rec)));
            if (column == 2) return to_qstring(std::string(text_view(record(*rec), "data_type")));
            // Values come only from set_value, not from the record, so the cell is blank until the
            // first one arrives.
            if (const auto it = _values.find(static_cast<std::uint32_t>(*rec)); it != _values.end()) return it->second;
            return QString();
        case Qt::ToolTipRole:
            if (column == 1) {
                if (const auto it = _cuts.find(static_cast<std::uint32_t>(*rec)); it != _cuts.end()) return it->second;
                return {};
            }
            if (column != 0) return {};
            return to_qstring(tooltip_for(record(*rec), std::string(name_of(*rec))));
        case Qt::FontRole:
            if (column == 1 && _cuts.count(static_cast<std::uint32_t>(*rec))) {
                QFont italic;
                italic.setItalic(true);
                return italic;
            }
            return {};
        default:
            return {};
    }
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case 0: return QStringLiteral("Tag");
        case 1: return QStringLiteral("Value");
        case 2: return QStringLiteral("Type");
        default: return {};
    }
}

Qt::ItemFlags TagListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Tells views that a tag row cannot be expanded, which spares them asking for its children.
    if (!is_group(index)) f |= Qt::ItemNeverHasChildren;
    return f;
}

}  // namespace velquor
