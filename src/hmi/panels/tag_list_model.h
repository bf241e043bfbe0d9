#pragma once
// The rows of the tag dock over the project's tag list, as a model for a tree view: a tag row per
// shown record and a group row per UDT instance, whose element tags are its children. The model
// keeps no text of a row: what a row shows is read from its record when the view asks, so a list
// of a million tags costs a few bytes a row (its record's position) and no widget item. Live
// values are kept only for the rows that received one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>
#include <QString>

#include "core/json.h"

namespace velquor {

class TagListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The column-0 user-role text of a group row: the only mark of one.
    static const QString INSTANCE_MARK;

    explicit TagListModel(QObject* parent = nullptr);

    // Rows for every record of `tags` the lower-case filter `needle` shows, in list order (one
    // model reset). The list must stay alive until the next rebuild or until `tags` is replaced.
    void rebuild(const Json* tags, const std::string& needle);
    // Rows for the records appended from `first` on, placed as a rebuild would place them; returns
    // the group rows it made.
    std::vector<QModelIndex> append(std::size_t first, const std::string& needle);

    // The tag row of that name (the later of several records of one name), or invalid.
    QModelIndex index_of_tag(const std::string& name) const;
    // Shows `text` in the Value column of the tag row of that name; false without such a row.
    // `cut`, when not empty, says the text is only the value's beginning: the cell is drawn in
    // italics and tells it in its tooltip, so that a shortened value never looks like the value.
    bool set_value(const std::string& name, const QString& text, const QString& cut = {});
    // The position of a tag row's record in the list; nullopt for a group row or an invalid index.
    std::optional<std::size_t> record_of(const QModelIndex& index) const;
    bool is_group(const QModelIndex& index) const;
    // Column 0 of the row: a tag row's name, a group row's instance name.
    std::string row_name(const QModelIndex& index) const;
    // Every group row, in the order built.
    std::vector<QModelIndex> group_rows() const;
    QModelIndex group_row(const std::string& instance) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A top-level entry: a record's position, or GROUP_BIT with a group's number.
    static constexpr std::uint32_t GROUP_BIT = 0x80000000u;
    struct Group {
        std::string instance;
        std::string type;
        int top_row = 0;
        std::vector<std::uint32_t> children;  // record positions
    };
    // Where the row of a name stands: the record, its group (+1; 0 at the top level) and its row.
    struct Named {
        std::uint32_t record;
        std::uint32_t group_plus1;
        std::uint32_t row;
        std::uint32_t hash;
    };

    const Json& record(std::size_t i) const;
    std::string_view name_of(std::size_t i) const;
    bool shows(const Json& rec, const std::string& needle) const;
    // Enters the record's row under its name; a later record of a name takes the entry over.
    void enter_name(std::uint32_t record, std::uint32_t group_plus1, std::uint32_t row);
    const Named* find_name(std::string_view name) const;
    void grow_slots();
    QModelIndex index_of(const Named& n, int column) const;

    const Json* _tags = nullptr;
    std::vector<std::uint32_t> _top;
    std::vector<Group> _groups;
    std::unordered_map<std::string, std::uint32_t> _group_by_instance;
    // The name table: open addressing over `_named`, sized by the distinct names only.
    std::vector<Named> _named;
    std::vector<std::uint32_t> _slots;  // position in `_named` + 1; 0 is free
    std::unordered_map<std::uint32_t, QString> _values;  // by record position
    std::unordered_map<std::uint32_t, QString> _cuts;    // what a shortened value's tooltip says
};

}  // namespace velquor
