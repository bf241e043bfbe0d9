#pragma once
// A server's nodes: the standard namespace-0 nodes that clients read on connect, and the
// folders and variables a caller adds. All members may be called from any thread; one mutex
// guards the nodes and is never held while a caller's callback runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocols/opcua/ua_ids.h"
#include "protocols/opcua/ua_services.h"

namespace velquor::protocols::opcua {

struct Reference {
    NodeId type;
    NodeId target;
    bool forward = true;
};

struct Node {
    NodeId id;
    NodeClass node_class = NodeClass::Object;
    QualifiedName browse_name;
    LocalizedText display_name;
    LocalizedText description;
    std::vector<Reference> references;
    // Variables and variable types
    DataValue value;
    NodeId data_type;
    std::int32_t value_rank = -1;
    std::vector<std::uint32_t> array_dimensions;
    std::uint8_t access_level = access::CurrentRead;
    std::uint8_t user_access_level = access::CurrentRead;
    double minimum_sampling_interval = 0;
    std::function<DataValue()> source;  // a value made on every read (the server's clock)
    std::function<StatusCode(const Variant&)> check_write;
    std::function<void(const DataValue&)> on_write;
    bool stores_client_writes = true;
    // Objects and views
    std::uint8_t event_notifier = 0;
    // Types
    bool is_abstract = false;
    bool symmetric = false;
    LocalizedText inverse_name;
};

// What a caller gives for a new variable.
struct VariableSettings {
    NodeId node_id;  // null: a fresh numeric id in the browse name's namespace
    QualifiedName browse_name;
    LocalizedText display_name;  // empty: the browse name
    LocalizedText description;
    NodeId data_type = NodeId(0, id::BaseDataType);
    std::int32_t value_rank = -1;  // -1 scalar, 1 one-dimensional array, -2 either, ...
    std::vector<std::uint32_t> array_dimensions;
    Variant value;  // checked against the data type and value rank
    std::uint8_t access_level = access::CurrentRead;
    std::uint8_t user_access_level = access::CurrentRead;
    double minimum_sampling_interval = 0;
    // Asked about a client's write of the Value attribute once every other check has passed,
    // before anything is stored (without the address space's lock): a bad status refuses the
    // write with that status and the variable keeps its value.
    std::function<StatusCode(const Variant&)> check_write;
    // Called after a client's write of the Value attribute was stored, on the server's thread.
    std::function<void(const DataValue&)> on_write;
    // False: a client's write that passes every check is taken (Good, its callbacks and the
    // server's post-write handler hear of it) but the variable keeps serving its own value, the
    // one its owner gives it, until the owner changes it.
    bool stores_client_writes = true;
    NodeId reference_type;  // from the parent; null: Organizes under a folder, else HasComponent
};

// What the standard Server object reports.
struct ServerDescription {
    std::string application_uri;
    std::string product_uri;
    std::string application_name;
    BuildInfo build_info;
    DateTime start_time;
    std::uint16_t max_browse_continuation_points = 10;
    std::uint32_t max_array_length = 0;
    std::uint32_t max_string_length = 0;
    std::uint32_t max_nodes_per_read = 0;
    std::uint32_t max_nodes_per_write = 0;
    std::uint32_t max_nodes_per_browse = 0;
    std::uint32_t max_nodes_per_translate = 0;
    std::uint32_t max_monitored_items_per_call = 0;
    double min_sampling_interval_ms = 0;
};

class AddressSpace {
public:
    explicit AddressSpace(const ServerDescription& server);

    // The namespace table: 0 the standard one, 1 the server's application URI, then the
    // registered ones in order. Registering a URI again answers its index.
    std::uint16_t register_namespace(const std::string& uri);
    std::vector<std::string> namespaces() const;

    // UaError: BadParentNodeIdInvalid, BadNodeIdExists, BadBrowseNameInvalid, BadNodeIdUnknown
    // (a data type that is not here), BadTypeMismatch (a value the data type refuses).
    NodeId add_folder(const NodeId& parent, const QualifiedName& browse_name, const LocalizedText& display_name,
                      const NodeId& node_id = {});
    NodeId add_variable(const NodeId& parent, VariableSettings settings);
    bool contains(const NodeId& id) const;

    DataValue read(const ReadValueId& item, TimestampsToReturn timestamps) const;
    void read_many(const std::vector<ReadValueId>& items, TimestampsToReturn timestamps,
                   std::vector<DataValue>& out) const;

    // A write of the Value attribute. `from_client` applies the access levels, refuses a status
    // or a server time stamp in the value (BadWriteNotSupported: the server keeps its own) and
    // asks the variable's check_write. On success the
    // stored value goes to `stored` and the variable's write callback to `callback` (the caller
    // runs it, without the lock, for client writes); `in_node` says whether the variable now
    // holds it (not for a client's write of a variable that does not store them).
    StatusCode write(const WriteValue& item, bool from_client, DataValue* stored = nullptr,
                     std::function<void(const DataValue&)>* callback = nullptr, bool* in_node = nullptr);

    // References of one node that pass the description's filters, with the fields its result
    // mask asks for. A bad status for an unknown node, direction or reference type.
    StatusCode browse(const BrowseDescription& d, std::vector<ReferenceDescription>& out) const;
    BrowsePathResult translate(const BrowsePath& path) const;

    // The data type check of writes: does `value` fit `data_type` and `value_rank`?
    bool value_fits(const Variant& value, const NodeId& data_type, std::int32_t value_rank) const;
    bool is_subtype(const NodeId& type, const NodeId& base) const;

    // Whether the node's Value is made on each read (so a subscription samples it).
    bool is_computed(const NodeId& id) const;

private:
    Node& add_node_locked(Node node);
    void add_reference_locked(const NodeId& source, const NodeId& type, const NodeId& target);
    const Node* find_locked(const NodeId& id) const;
    bool is_subtype_locked(const NodeId& type, const NodeId& base) const;
    bool value_fits_locked(const Variant& value, const NodeId& data_type, std::int32_t value_rank) const;
    DataValue read_locked(const ReadValueId& item, TimestampsToReturn timestamps) const;
    NodeId type_definition_locked(const Node& node) const;
    NodeId fresh_id_locked(std::uint16_t ns);
    void populate(const ServerDescription& server);

    mutable std::mutex _mutex;
    std::unordered_map<NodeId, std::unique_ptr<Node>> _nodes;
    std::vector<std::string> _namespaces;
    std::unordered_map<std::uint16_t, std::uint32_t> _next_numeric;
};

}  // namespace velquor::protocols::opcua
