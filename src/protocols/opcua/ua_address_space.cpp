/*
 * Keeps the nodes of an OPC UA server in one map and answers reads, writes, browses and path
 * translations from it. The constructor builds the standard nodes of namespace 0; after that,
 * namespaces are registered first and folders and variables added below existing parents. One
 * mutex guards the nodes and the namespace table: the helpers ending in _locked, and populate,
 * expect it to be held already. A reference is stored at both of its nodes, which lets browsing
 * and the walks up the type tree work from a node's own list.
 */
#include "protocols/opcua/ua_address_space.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace velquor::protocols::opcua {

namespace {

constexpr std::string_view kStandardNamespace = "http://opcfoundation.org/UA/";

// The node classes that have an IsAbstract attribute; read_locked refuses it for the others.
bool is_type_class(NodeClass c) {
    return c == NodeClass::ObjectType || c == NodeClass::VariableType || c == NodeClass::ReferenceType ||
           c == NodeClass::DataType;
}

// This and the next function decide which variants fit the abstract types Number, Integer and
// UInteger. Boolean is in neither group, so it does not pass as a number.
bool is_signed_integer(VariantType t) {
    return t == VariantType::SByte || t == VariantType::Int16 || t == VariantType::Int32 || t == VariantType::Int64;
}
bool is_unsigned_integer(VariantType t) {
    return t == VariantType::Byte || t == VariantType::UInt16 || t == VariantType::UInt32 || t == VariantType::UInt64;
}

// A one-dimensional NumericRange, "a" or "a:b" with a < b: the first and last index.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(std::string_view text) {
    auto number = [](std::string_view t) -> std::optional<std::size_t> {
        // Ten digits are enough for the largest index, 4294967295, and keep the 64-bit sum from
        // overflowing. The check after the loop then refuses ten-digit numbers that are too large,
        // such as 4294967296.
        if (t.empty() || t.size() > 10) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (n > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<std::size_t>(n);
    };
    const auto colon = text.find(':');
    // Without a colon substr takes the whole text, so "3" gives 3 and 3, and "2:5" gives 2 and 5.
    // "1:2:3" fails because its second part, "2:3", is not a number; "1,2" fails on the comma.
    const auto first = number(text.substr(0, colon));
    if (!first) return std::nullopt;
    if (colon == std::string_view::npos) return std::make_pair(*first, *first);
    const auto last = number(text.substr(colon + 1));
    // A range of one index must be written without a colon: "5:5" is refused like "5:4".
    if (!last || *last <= *first) return std::nullopt;
    return std::make_pair(*first, *last);
}

// An IndexRange read of a String or ByteString: the bytes of the range (as far as they go).
// Other values take no IndexRange here.
StatusCode apply_index_range(DataValue& r, std::string_view range) {
    const VariantType t = r.value.type();
    if (r.value.is_array() || (t != VariantType::String && t != VariantType::ByteString)) return status::BadIndexRangeInvalid;
    const auto bounds = parse_range(range);
    if (!bounds) return status::BadIndexRangeInvalid;
    const std::string& text = t == VariantType::String ? r.value.get<std::string>() : r.value.get<ByteString>().data;
    // Only a start behind the end is an error. From "hello", "1:3" gives "ell", "3:9" gives "lo"
    // and "5" gives BadIndexRangeNoData.
    if (bounds->first >= text.size()) return status::BadIndexRangeNoData;
    // The part is a string of its own, so replacing r.value below cannot take its bytes away.
    // Indexes count bytes, also in a String, so a range can cut through a character of several
    // bytes. The status and timestamps in r stay as they are.
    std::string part = text.substr(bounds->first, bounds->second - bounds->first + 1);
    r.value = t == VariantType::String ? Variant(std::move(part)) : Variant(ByteString{std::move(part)});
    return status::Good;
}

}  // namespace

AddressSpace::AddressSpace(const ServerDescription& server) {
    // The position in this list is the namespace index: 0 for the standard namespace, 1 for the
    // application. It must be filled before populate, which publishes the list as NamespaceArray.
    _namespaces = {std::string(kStandardNamespace), server.application_uri};
    std::lock_guard lock(_mutex);
    populate(server);
}

// ---------------------------------------------------------------------------------------------
// Building

Node& AddressSpace::add_node_locked(Node node) {
    // try_emplace looks for the id and claims its place in one step, so a duplicate throws without
    // touching the node that is there. Nodes live behind unique_ptr, so the returned reference
    // stays valid while the map grows; populate relies on that when it goes on setting fields.
    auto [it, inserted] = _nodes.try_emplace(node.id, nullptr);
    if (!inserted) throw UaError(status::BadNodeIdExists, node.id.to_string());
    it->second = std::make_unique<Node>(std::move(node));
    return *it->second;
}

// Stores the reference forward at the source and inverse at the target. Both nodes are looked up
// before either list changes, so a failed call leaves no half of a reference behind. Duplicates
// are not looked for: adding the same reference twice makes browse return it twice.
void AddressSpace::add_reference_locked(const NodeId& source, const NodeId& type, const NodeId& target) {
    auto s = _nodes.find(source);
    auto t = _nodes.find(target);
    if (s == _nodes.end() || t == _nodes.end()) throw UaError(status::BadNodeIdUnknown, "reference between unknown nodes");
    s->second->references.push_back({type, target, true});
    t->second->references.push_back({type, source, false});
}

// Returns nullptr for an unknown id, which callers turn into the status that fits their service.
const Node* AddressSpace::find_locked(const NodeId& id) const {
    auto it = _nodes.find(id);
    return it == _nodes.end() ? nullptr : it->second.get();
}

void AddressSpace::populate(const ServerDescription& s) {
    const DateTime start = s.start_time.is_null() ? DateTime::now() : s.start_time;
    struct Ref {
        std::uint32_t source, type, target;
    };
    // References are collected here and added at the end, because add_reference_locked throws when
    // a node is missing and many of them point ahead: the Root folder needs FolderType, which is
    // created much later.
    std::vector<Ref> refs;
    auto node = [&](NodeClass c, std::uint32_t id, const char* name) -> Node& {
        Node n;
        n.id = NodeId(0, id);
        n.node_class = c;
        n.browse_name = QualifiedName(0, name);
        n.display_name = LocalizedText(name);
        return add_node_locked(std::move(n));
    };
    // super is the id of the supertype, 0 for the root of a type tree. The reference runs from
    // supertype to subtype, so that a subtype finds its parent by following HasSubtype inversely,
    // as is_subtype_locked does.
    auto type = [&](NodeClass c, std::uint32_t id, const char* name, std::uint32_t super, bool abstract) -> Node& {
        Node& n = node(c, id, name);
        n.is_abstract = abstract;
        if (super) refs.push_back({super, id::HasSubtype, id});
        return n;
    };
    // An object gets two references: one from its parent, of the kind given in ref, and one to its
    // type definition.
    auto object = [&](std::uint32_t nid, const char* name, std::uint32_t parent, std::uint32_t ref, std::uint32_t type_def) {
        node(NodeClass::Object, nid, name);
        refs.push_back({parent, ref, nid});
        refs.push_back({nid, id::HasTypeDefinition, type_def});
    };
    // Both timestamps are the server's start time, since these values date from then. The node is
    // returned so that the caller can add a source function or a sampling interval.
    auto variable = [&](std::uint32_t nid, const char* name, std::uint32_t parent, std::uint32_t ref, std::uint32_t type_def,
                        std::uint32_t data_type, std::int32_t rank, Variant value) -> Node& {
        Node& n = node(NodeClass::Variable, nid, name);
        n.data_type = NodeId(0, data_type);
        n.value_rank = rank;
        n.value = DataValue(std::move(value));
        n.value.source_timestamp = start;
        n.value.server_timestamp = start;
        refs.push_back({parent, ref, nid});
        refs.push_back({nid, id::HasTypeDefinition, type_def});
        return n;
    };
    auto property = [&](std::uint32_t nid, const char* name, std::uint32_t parent, std::uint32_t data_type,
                        std::int32_t rank, Variant value) -> Node& {
        return variable(nid, name, parent, id::HasProperty, id::PropertyType, data_type, rank, std::move(value));
    };

    // Folders
    node(NodeClass::Object, id::RootFolder, "Root");
    // Root has no parent, so it is made with node instead of object and gets only its type
    // definition.
    refs.push_back({id::RootFolder, id::HasTypeDefinition, id::FolderType});
    object(id::ObjectsFolder, "Objects", id::RootFolder, id::Organizes, id::FolderType);
    object(id::TypesFolder, "Types", id::RootFolder, id::Organizes, id::FolderType);
    object(id::ViewsFolder, "Views", id::RootFolder, id::Organizes, id::FolderType);
    object(id::ObjectTypesFolder, "ObjectTypes", id::TypesFolder, id::Organizes, id::FolderType);
    object(id::VariableTypesFolder, "VariableTypes", id::TypesFolder, id::Organizes, id::FolderType);
    object(id::DataTypesFolder, "DataTypes", id::TypesFolder, id::Organizes, id::FolderType);
    object(id::ReferenceTypesFolder, "ReferenceTypes", id::TypesFolder, id::Organizes, id::FolderType);

    // Reference types
    struct RefType {
        std::uint32_t id;
        const char* name;
        // 0 for References, the root of this tree.
        std::uint32_t super;
        bool abstract;
        bool symmetric;
        // Empty for the symmetric types and for HierarchicalReferences; these nodes read back an
        // empty InverseName.
        const char* inverse;
    };
    // The supertypes given here decide what a browse with include_subtypes finds. HasComponent,
    // for instance, leads through Aggregates, HasChild and HierarchicalReferences to References,
    // so asking for HierarchicalReferences finds components as well as organized nodes. A row
    // moved to another supertype changes the results of browse and translate. The order of rows
    // does not matter to the tree, as the references are added later.
    const RefType ref_types[] = {
        {id::References, "References", 0, true, true, ""},
        {id::HierarchicalReferences, "HierarchicalReferences", id::References, true, false, ""},
        {id::NonHierarchicalReferences, "NonHierarchicalReferences", id::References, true, true, ""},
        {id::HasChild, "HasChild", id::HierarchicalReferences, true, false, "ChildOf"},
        {id::Aggregates, "Aggregates", id::HasChild, true, false, "AggregatedBy"},
        {id::HasComponent, "HasComponent", id::Aggregates, false, false, "ComponentOf"},
        {id::HasOrderedComponent, "HasOrderedComponent", id::HasComponent, false, false, "OrderedComponentOf"},
        {id::HasProperty, "HasProperty", id::Aggregates, false, false, "PropertyOf"},
        {id::HasSubtype, "HasSubtype", id::HasChild, false, false, "HasSupertype"},
        {id::Organizes, "Organizes", id::HierarchicalReferences, false, false, "OrganizedBy"},
        {id::HasEventSource, "HasEventSource", id::HierarchicalReferences, false, false, "EventSourceOf"},
        {id::HasNotifier, "HasNotifier", id::HasEventSource, false, false, "NotifierOf"},
        {id::HasModellingRule, "HasModellingRule", id::NonHierarchicalReferences, false, false, "ModellingRuleOf"},
        {id::HasEncoding, "HasEncoding", id::NonHierarchicalReferences, false, false, "EncodingOf"},
        {id::HasDescription, "HasDescription", id::NonHierarchicalReferences, false, false, "DescriptionOf"},
        {id::HasTypeDefinition, "HasTypeDefinition", id::NonHierarchicalReferences, false, false, "TypeDefinitionOf"},
        {id::GeneratesEvent, "GeneratesEvent", id::NonHierarchicalReferences, false, false, "GeneratedBy"},
    };
    for (const RefType& r : ref_types) {
        Node& n = type(NodeClass::ReferenceType, r.id, r.name, r.super, r.abstract);
        n.symmetric = r.symmetric;
        n.inverse_name = LocalizedText(r.inverse);
    }
    // Only the root type hangs in the folder; the other reference types are reached from it
    // through HasSubtype. The object, variable and data types below are arranged in the same way.
    refs.push_back({id::ReferenceTypesFolder, id::Organizes, id::References});

    // Object and variable types
    type(NodeClass::ObjectType, id::BaseObjectType, "BaseObjectType", 0, false);
    refs.push_back({id::ObjectTypesFolder, id::Organizes, id::BaseObjectType});
    type(NodeClass::ObjectType, id::FolderType, "FolderType", id::BaseObjectType, false);
    type(NodeClass::ObjectType, id::ServerType, "ServerType", id::BaseObjectType, false);
    type(NodeClass::ObjectType, id::ServerCapabilitiesType, "ServerCapabilitiesType", id::BaseObjectType, false);
    type(NodeClass::ObjectType, id::OperationLimitsType, "OperationLimitsType", id::FolderType, false);
    // Value rank -2 leaves open whether a value is a scalar or an array. No value is set, so
    // reading the Value attribute of a variable type returns the node's default one.
    auto variable_type = [&](std::uint32_t nid, const char* name, std::uint32_t super, bool abstract, std::uint32_t dt) {
        Node& n = type(NodeClass::VariableType, nid, name, super, abstract);
        n.data_type = NodeId(0, dt);
        n.value_rank = -2;
    };
    variable_type(id::BaseVariableType, "BaseVariableType", 0, true, id::BaseDataType);
    refs.push_back({id::VariableTypesFolder, id::Organizes, id::BaseVariableType});
    variable_type(id::BaseDataVariableType, "BaseDataVariableType", id::BaseVariableType, false, id::BaseDataType);
    variable_type(id::PropertyType, "PropertyType", id::BaseVariableType, false, id::BaseDataType);
    variable_type(id::ServerStatusType, "ServerStatusType", id::BaseDataVariableType, false, id::ServerStatusDataType);
    variable_type(id::BuildInfoType, "BuildInfoType", id::BaseDataVariableType, false, id::BuildInfo);

    // Data types
    struct DataTypeEntry {
        std::uint32_t id;
        const char* name;
        std::uint32_t super;
        bool abstract;
    };
    // value_fits_locked climbs this tree to learn which variant a data type is carried in, so a
    // wrong supertype makes writes fail or lets the wrong values in. Duration leads to Double,
    // UtcTime to DateTime, LocaleId to String, and ServerState to Enumeration, which stands for
    // Int32.
    const DataTypeEntry data_types[] = {
        {id::BaseDataType, "BaseDataType", 0, true},
        {id::Boolean, "Boolean", id::BaseDataType, false},
        {id::Number, "Number", id::BaseDataType, true},
        {id::Integer, "Integer", id::Number, true},
        {id::UInteger, "UInteger", id::Number, true},
        {id::SByte, "SByte", id::Integer, false},
        {id::Int16, "Int16", id::Integer, false},
        {id::Int32, "Int32", id::Integer, false},
        {id::Int64, "Int64", id::Integer, false},
        {id::Byte, "Byte", id::UInteger, false},
        {id::UInt16, "UInt16", id::UInteger, false},
        {id::UInt32, "UInt32", id::UInteger, false},
        {id::UInt64, "UInt64", id::UInteger, false},
        {id::Float, "Float", id::Number, false},
        {id::Double, "Double", id::Number, false},
        {id::Duration, "Duration", id::Double, false},
        {id::String, "String", id::BaseDataType, false},
        {id::LocaleId, "LocaleId", id::String, false},
        {id::DateTime, "DateTime", id::BaseDataType, false},
        {id::UtcTime, "UtcTime", id::DateTime, false},
        {id::Guid, "Guid", id::BaseDataType, false},
        {id::ByteString, "ByteString", id::BaseDataType, false},
        {id::XmlElement, "XmlElement", id::BaseDataType, false},
        {id::NodeId, "NodeId", id::BaseDataType, false},
        {id::ExpandedNodeId, "ExpandedNodeId", id::BaseDataType, false},
        {id::StatusCode, "StatusCode", id::BaseDataType, false},
        {id::QualifiedName, "QualifiedName", id::BaseDataType, false},
        {id::LocalizedText, "LocalizedText", id::BaseDataType, false},
        {id::Structure, "Structure", id::BaseDataType, true},
        {id::BuildInfo, "BuildInfo", id::Structure, false},
        {id::ServerStatusDataType, "ServerStatusDataType", id::Structure, false},
        {id::DataValue, "DataValue", id::BaseDataType, false},
        {id::DiagnosticInfo, "DiagnosticInfo", id::BaseDataType, false},
        {id::Enumeration, "Enumeration", id::BaseDataType, true},
        {id::ServerState, "ServerState", id::Enumeration, false},
    };
    for (const DataTypeEntry& d : data_types) type(NodeClass::DataType, d.id, d.name, d.super, d.abstract);
    refs.push_back({id::DataTypesFolder, id::Organizes, id::BaseDataType});

    // The Server object
    object(id::Server, "Server", id::ObjectsFolder, id::Organizes, id::ServerType);
    // object returns nothing, so the node just created is fetched from the map to set its
    // notifier.
    _nodes.at(NodeId(0, id::Server))->event_notifier = 1;
    property(id::Server_ServerArray, "ServerArray", id::Server, id::String, 1,
             Variant::array(std::vector<std::string>{s.application_uri}));
    // This is a copy of the table; register_namespace replaces it whenever a namespace is added.
    // The rank 1 marks a one-dimensional array here, -1 a scalar in the properties that follow.
    property(id::Server_NamespaceArray, "NamespaceArray", id::Server, id::String, 1, Variant::array(_namespaces));
    property(id::Server_ServiceLevel, "ServiceLevel", id::Server, id::Byte, -1, Variant(std::uint8_t{255}));
    property(id::Server_Auditing, "Auditing", id::Server, id::Boolean, -1, Variant(false));

    // The functions made from this are stored in nodes and run long after populate has returned,
    // when the caller's description may be gone. They therefore capture copies of the start time
    // and the build data.
    const BuildInfo build = s.build_info;
    auto status_now = [start, build] {
        ServerStatusDataType st;
        st.start_time = start;
        st.current_time = DateTime::now();
        st.state = ServerState::Running;
        st.build_info = build;
        return st;
    };
    // Created without a value: the source function below builds the status anew for each read, so
    // the stored value is not used.
    Node& server_status = variable(id::Server_ServerStatus, "ServerStatus", id::Server, id::HasComponent,
                                   id::ServerStatusType, id::ServerStatusDataType, -1, Variant());
    server_status.minimum_sampling_interval = 1000;
    // A node with a source is read through it and refuses writes, the server's own included. Start
    // time and build data are the captured copies; only the current time differs from read to
    // read.
    server_status.source = [status_now] {
        DataValue v{Variant(encode_extension(status_now()))};
        v.source_timestamp = v.server_timestamp = DateTime::now();
        return v;
    };
    auto status_child = [&](std::uint32_t nid, const char* name, std::uint32_t dt, Variant value) -> Node& {
        return variable(nid, name, id::Server_ServerStatus, id::HasComponent, id::BaseDataVariableType, dt, -1,
                        std::move(value));
    };
    status_child(id::Server_ServerStatus_StartTime, "StartTime", id::UtcTime, Variant(start));
    Node& current_time = status_child(id::Server_ServerStatus_CurrentTime, "CurrentTime", id::UtcTime, Variant());
    current_time.minimum_sampling_interval = 1000;
    current_time.source = [] {
        // The clock is read once, so that the value and its two timestamps agree.
        const DateTime now = DateTime::now();
        DataValue v{Variant(now)};
        v.source_timestamp = v.server_timestamp = now;
        return v;
    };
    // An enumeration is carried as Int32, hence the cast. The state is held in two places, here as
    // a stored number and in status_now as ServerState::Running; a change to one must be made in
    // the other too.
    status_child(id::Server_ServerStatus_State, "State", id::ServerState, Variant(std::int32_t{0}));
    Node& build_info = variable(id::Server_ServerStatus_BuildInfo, "BuildInfo", id::Server_ServerStatus, id::HasComponent,
                                id::BuildInfoType, id::BuildInfo, -1, Variant(encode_extension(build)));
    (void)build_info;
    // The fields of BuildInfo appear twice, encoded as a whole in the parent's value and singly in
    // these children. Both come from the same copy and do not change afterwards.
    auto build_child = [&](std::uint32_t nid, const char* name, std::uint32_t dt, Variant value) {
        variable(nid, name, id::Server_ServerStatus_BuildInfo, id::HasComponent, id::BaseDataVariableType, dt, -1,
                 std::move(value));
    };
    build_child(id::Server_ServerStatus_BuildInfo_ProductUri, "ProductUri", id::String, Variant(build.product_uri));
    build_child(id::Server_ServerStatus_BuildInfo_ManufacturerName, "ManufacturerName", id::String,
                Variant(build.manufacturer_name));
    build_child(id::Server_ServerStatus_BuildInfo_ProductName, "ProductName", id::String, Variant(build.product_name));
    build_child(id::Server_ServerStatus_BuildInfo_SoftwareVersion, "SoftwareVersion", id::String,
                Variant(build.software_version));
    build_child(id::Server_ServerStatus_BuildInfo_BuildNumber, "BuildNumber", id::String, Variant(build.build_number));
    build_child(id::Server_ServerStatus_BuildInfo_BuildDate, "BuildDate", id::UtcTime, Variant(build.build_date));
    status_child(id::Server_ServerStatus_SecondsTillShutdown, "SecondsTillShutdown", id::UInt32, Variant(std::uint32_t{0}));
    status_child(id::Server_ServerStatus_ShutdownReason, "ShutdownReason", id::LocalizedText, Variant(LocalizedText()));

    // Capabilities and operation limits
    object(id::Server_ServerCapabilities, "ServerCapabilities", id::Server, id::HasComponent, id::ServerCapabilitiesType);
    const std::uint32_t caps = id::Server_ServerCapabilities;
    property(id::Server_ServerCapabilities_ServerProfileArray, "ServerProfileArray", caps, id::String, 1,
             Variant::array(std::vector<std::string>{"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice"}));
    property(id::Server_ServerCapabilities_LocaleIdArray, "LocaleIdArray", caps, id::LocaleId, 1,
             Variant::array(std::vector<std::string>{"en"}));
    // From here on the values come from ServerDescription and are published for clients to read.
    // read_many and browse do not consult them.
    property(id::Server_ServerCapabilities_MinSupportedSampleRate, "MinSupportedSampleRate", caps, id::Duration, -1,
             Variant(s.min_sampling_interval_ms));
    property(id::Server_ServerCapabilities_MaxBrowseContinuationPoints, "MaxBrowseContinuationPoints", caps, id::UInt16,
             -1, Variant(s.max_browse_continuation_points));
    property(id::Server_ServerCapabilities_MaxArrayLength, "MaxArrayLength", caps, id::UInt32, -1,
             Variant(s.max_array_length));
    property(id::Server_ServerCapabilities_MaxStringLength, "MaxStringLength", caps, id::UInt32, -1,
             Variant(s.max_string_length));
    // Byte strings share the limit of strings, so a change to max_string_length shows in both
    // properties.
    property(id::Server_ServerCapabilities_MaxByteStringLength, "MaxByteStringLength", caps, id::UInt32, -1,
             Variant(s.max_string_length));
    object(id::Server_ServerCapabilities_OperationLimits, "OperationLimits", caps, id::HasComponent,
           id::OperationLimitsType);
    const std::uint32_t limits = id::Server_ServerCapabilities_OperationLimits;
    property(id::Server_ServerCapabilities_OperationLimits_MaxNodesPerRead, "MaxNodesPerRead", limits, id::UInt32, -1,
             Variant(s.max_nodes_per_read));
    property(id::Server_ServerCapabilities_OperationLimits_MaxNodesPerWrite, "MaxNodesPerWrite", limits, id::UInt32, -1,
             Variant(s.max_nodes_per_write));
    property(id::Server_ServerCapabilities_OperationLimits_MaxNodesPerBrowse, "MaxNodesPerBrowse", limits, id::UInt32,
             -1, Variant(s.max_nodes_per_browse));
    property(id::Server_ServerCapabilities_OperationLimits_MaxNodesPerTranslateBrowsePathsToNodeIds,
             "MaxNodesPerTranslateBrowsePathsToNodeIds", limits, id::UInt32, -1, Variant(s.max_nodes_per_translate));
    property(id::Server_ServerCapabilities_OperationLimits_MaxMonitoredItemsPerCall, "MaxMonitoredItemsPerCall", limits,
             id::UInt32, -1, Variant(s.max_monitored_items_per_call));

    // All nodes exist by now. An id in the list without a node would throw BadNodeIdUnknown here
    // and so fail the construction of the address space.
    for (const Ref& r : refs) add_reference_locked(NodeId(0, r.source), NodeId(0, r.type), NodeId(0, r.target));
}

// Returns the index of a URI and adds it if it is new. Registering the same URI again gives the
// same index, so callers need not keep track. The first new one after construction gets 2, since 0
// and 1 are taken; the application's own URI returns 1.
std::uint16_t AddressSpace::register_namespace(const std::string& uri) {
    std::lock_guard lock(_mutex);
    const auto it = std::find(_namespaces.begin(), _namespaces.end(), uri);
    if (it != _namespaces.end()) return static_cast<std::uint16_t>(it - _namespaces.begin());
    // Namespace indexes have 16 bits. With at most 65535 entries the last index is 65534, so the
    // casts in this method lose nothing.
    if (_namespaces.size() >= 0xFFFF) throw UaError(status::BadTooManyOperations, "namespace table full");
    _namespaces.push_back(uri);
    // Clients read the table from this node, so its value is replaced in the same locked step in
    // which the table grows. New timestamps show when that happened. at cannot fail, since
    // populate has created the node.
    Node& ns = *_nodes.at(NodeId(0, id::Server_NamespaceArray));
    ns.value.value = Variant::array(_namespaces);
    ns.value.server_timestamp = ns.value.source_timestamp = DateTime::now();
    return static_cast<std::uint16_t>(_namespaces.size() - 1);
}

// Returns a copy made under the lock, which a later registration does not alter.
std::vector<std::string> AddressSpace::namespaces() const {
    std::lock_guard lock(_mutex);
    return _namespaces;
}

NodeId AddressSpace::fresh_id_locked(std::uint16_t ns) {
    // Each namespace has a counter of its own. A new map entry starts as 0, which is taken to mean
    // "not used yet" and raised to 1000.
    std::uint32_t& next = _next_numeric[ns];
    if (next == 0) next = 1000;
    while (_nodes.count(NodeId(ns, next))) ++next;
    // The loop above skips ids that callers have chosen themselves: if 1000 has been handed out
    // and 1001 was claimed by a caller, the next one is 1002. The counter moves on at once, so the
    // same number is not tried again.
    return NodeId(ns, next++);
}

// Adds an Object of type FolderType, organized by the parent. The parent and the browse name are
// checked before an id is drawn, so a refused call uses up no number. A null node_id asks for a
// fresh one; an id already in use throws BadNodeIdExists before any reference is made.
NodeId AddressSpace::add_folder(const NodeId& parent, const QualifiedName& browse_name, const LocalizedText& display_name,
                                const NodeId& node_id) {
    std::lock_guard lock(_mutex);
    if (!find_locked(parent)) throw UaError(status::BadParentNodeIdInvalid, parent.to_string());
    if (browse_name.name.empty()) throw UaError(status::BadBrowseNameInvalid, "empty browse name");
    if (browse_name.namespace_index >= _namespaces.size())
        throw UaError(status::BadBrowseNameInvalid, "namespace " + std::to_string(browse_name.namespace_index) + " is not registered");
    Node n;
    n.id = node_id.is_null() ? fresh_id_locked(browse_name.namespace_index) : node_id;
    n.node_class = NodeClass::Object;
    n.browse_name = browse_name;
    // An empty display name falls back to the text of the browse name.
    n.display_name = display_name.text.empty() ? LocalizedText(browse_name.name) : display_name;
    // The id is copied from the stored node, because n has been moved from.
    const NodeId id = add_node_locked(std::move(n)).id;
    add_reference_locked(parent, NodeId(0, id::Organizes), id);
    add_reference_locked(id, NodeId(0, id::HasTypeDefinition), NodeId(0, id::FolderType));
    return id;
}

// Adds a variable below an existing node. Parent, browse name, data type and initial value are
// checked before anything is stored, so a variable refused for one of them leaves the address
// space as it was.
NodeId AddressSpace::add_variable(const NodeId& parent, VariableSettings s) {
    std::lock_guard lock(_mutex);
    const Node* p = find_locked(parent);
    if (!p) throw UaError(status::BadParentNodeIdInvalid, parent.to_string());
    if (s.browse_name.name.empty()) throw UaError(status::BadBrowseNameInvalid, "empty browse name");
    if (s.browse_name.namespace_index >= _namespaces.size())
        throw UaError(status::BadBrowseNameInvalid, "namespace " + std::to_string(s.browse_name.namespace_index) + " is not registered");
    // The data type must be a node here, as value_fits_locked climbs from it. The abstract types
    // count too: a variable of type Number takes integers and floating-point values alike.
    const Node* dt = find_locked(s.data_type);
    if (!dt || dt->node_class != NodeClass::DataType)
        throw UaError(status::BadNodeIdUnknown, "data type " + s.data_type.to_string() + " is not a data type of this server");
    // A null value skips this check and creates a variable without a value yet; value_fits_locked
    // alone would refuse it.
    if (!s.value.is_null() && !value_fits_locked(s.value, s.data_type, s.value_rank))
        throw UaError(status::BadTypeMismatch, s.browse_name.name + ": a " + std::string(to_string(s.value.type())) +
                                                   (s.value.is_array() ? " array" : "") + " does not fit data type " +
                                                   dt->browse_name.name);
    NodeId ref = s.reference_type;
    // Without a reference type given, a folder organizes its variables and another parent has them
    // as components. The type definition must be FolderType itself: below OperationLimits, whose
    // type is a subtype of it, the reference is HasComponent.
    if (ref.is_null()) ref = NodeId(0, type_definition_locked(*p) == NodeId(0, id::FolderType) ? id::Organizes : id::HasComponent);
    Node n;
    n.id = s.node_id.is_null() ? fresh_id_locked(s.browse_name.namespace_index) : s.node_id;
    n.node_class = NodeClass::Variable;
    n.browse_name = s.browse_name;
    n.display_name = s.display_name.text.empty() ? LocalizedText(s.browse_name.name) : s.display_name;
    n.description = s.description;
    n.data_type = s.data_type;
    n.value_rank = s.value_rank;
    n.array_dimensions = s.array_dimensions;
    n.access_level = s.access_level;
    n.user_access_level = s.user_access_level;
    n.minimum_sampling_interval = s.minimum_sampling_interval;
    // s is the method's own copy, so its functions and value can be moved into the node. The value
    // goes last, after the checks and the error text that read it.
    n.check_write = std::move(s.check_write);
    n.on_write = std::move(s.on_write);
    n.stores_client_writes = s.stores_client_writes;
    n.value = DataValue(std::move(s.value));
    n.value.source_timestamp = n.value.server_timestamp = DateTime::now();
    const NodeId id = add_node_locked(std::move(n)).id;
    add_reference_locked(parent, ref, id);
    add_reference_locked(id, NodeId(0, id::HasTypeDefinition), NodeId(0, id::BaseDataVariableType));
    return id;
}

bool AddressSpace::contains(const NodeId& id) const {
    std::lock_guard lock(_mutex);
    return find_locked(id) != nullptr;
}

// True for nodes whose value comes from a source function, and false for unknown ids as well.
// write refuses such nodes, and their stored value says nothing about what a read returns.
bool AddressSpace::is_computed(const NodeId& id) const {
    std::lock_guard lock(_mutex);
    const Node* n = find_locked(id);
    return n && n->source;
}

// ---------------------------------------------------------------------------------------------
// Types

bool AddressSpace::is_subtype(const NodeId& type, const NodeId& base) const {
    std::lock_guard lock(_mutex);
    return is_subtype_locked(type, base);
}

bool AddressSpace::is_subtype_locked(const NodeId& type, const NodeId& base) const {
    // Climbs from type towards the root through inverse HasSubtype references. A type counts as a
    // subtype of itself, which is why the comparison comes before the lookup. Organizes against
    // References succeeds on the third round, after HierarchicalReferences.
    NodeId current = type;
    // The limit ends the walk should the references form a circle; a type more than 31 steps above
    // the start is not found.
    for (int depth = 0; depth < 32; ++depth) {
        if (current == base) return true;
        const Node* n = find_locked(current);
        if (!n) return false;
        const NodeId* super = nullptr;
        for (const Reference& r : n->references)
            if (!r.forward && r.type == NodeId(0, id::HasSubtype)) super = &r.target;
        if (!super) return false;
        current = *super;
    }
    return false;
}

bool AddressSpace::value_fits(const Variant& value, const NodeId& data_type, std::int32_t value_rank) const {
    std::lock_guard lock(_mutex);
    return value_fits_locked(value, data_type, value_rank);
}

// Decides whether a value may be stored in a variable of this data type and rank: first its shape,
// then its element type. A null value does not fit, so callers that allow one must test for it
// beforehand, as add_variable and write do.
bool AddressSpace::value_fits_locked(const Variant& value, const NodeId& data_type, std::int32_t value_rank) const {
    if (value.is_null()) return false;
    if (value.is_array()) {
        // An array without dimensions counts as one-dimensional. Rank -2 takes any shape, -3 a
        // scalar or one dimension, 0 an array of whatever dimensions, and a positive rank exactly
        // that many. So a plain list fits rank 1 but not 2, and a scalar fits only -1, -2 and -3.
        const std::size_t dims = value.dimensions().empty() ? 1 : value.dimensions().size();
        const bool rank_ok = value_rank == -2 || (value_rank == -3 && dims == 1) || (value_rank == 0) ||
                             (value_rank > 0 && dims == static_cast<std::size_t>(value_rank));
        if (!rank_ok) return false;
    } else if (value_rank != -1 && value_rank != -2 && value_rank != -3) {
        return false;
    }
    const VariantType t = value.type();
    // Climbs from the data type until it reaches one whose variant type is known. For ServerState
    // that is its supertype Enumeration, so an Int32 fits and a UInt32 does not.
    NodeId current = data_type;
    for (int depth = 0; depth < 32; ++depth) {
        // Numbers mean standard types only in namespace 0. A type of another namespace with the
        // same number goes on to its supertype.
        if (current.namespace_index == 0 && current.id_type() == IdType::Numeric) {
            const std::uint32_t n = current.numeric();
            if (n == id::BaseDataType) return true;
            if (n == id::Number) return is_signed_integer(t) || is_unsigned_integer(t) || t == VariantType::Float || t == VariantType::Double;
            if (n == id::Integer) return is_signed_integer(t);
            if (n == id::UInteger) return is_unsigned_integer(t);
            if (n == id::Enumeration) return t == VariantType::Int32;
            if (n == id::Structure) return t == VariantType::ExtensionObject;
            // A built-in type has the same number as node id and as variant type, so one
            // comparison is enough. The abstract types are tested above, because they accept
            // several variant types or one with a different name.
            if (n >= 1 && n <= static_cast<std::uint32_t>(kLastBuiltinType)) return static_cast<std::uint32_t>(t) == n;
        }
        const Node* node = find_locked(current);
        if (!node) return false;
        const NodeId* super = nullptr;
        for (const Reference& r : node->references)
            if (!r.forward && r.type == NodeId(0, id::HasSubtype)) super = &r.target;
        if (!super) return false;
        current = *super;
    }
    return false;
}

// Returns the first type definition, or a null id when the node has none, as is the case for type
// nodes.
NodeId AddressSpace::type_definition_locked(const Node& node) const {
    for (const Reference& r : node.references)
        if (r.forward && r.type == NodeId(0, id::HasTypeDefinition)) return r.target;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Read and write

DataValue AddressSpace::read(const ReadValueId& item, TimestampsToReturn timestamps) const {
    std::lock_guard lock(_mutex);
    return read_locked(item, timestamps);
}

void AddressSpace::read_many(const std::vector<ReadValueId>& items, TimestampsToReturn timestamps,
                             std::vector<DataValue>& out) const {
    // out may be reused from call to call; what it held is dropped. Results stand in the order of
    // the items, and a failed item has its status in its own place, so the others are still read.
    out.clear();
    out.reserve(items.size());
    // One lock covers the whole list, so no write can fall between two items of the same request.
    std::lock_guard lock(_mutex);
    for (const ReadValueId& item : items) out.push_back(read_locked(item, timestamps));
}

DataValue AddressSpace::read_locked(const ReadValueId& item, TimestampsToReturn timestamps) const {
    DataValue r;
    const Node* n = find_locked(item.node_id);
    if (!n) {
        r.status = status::BadNodeIdUnknown;
        return r;
    }
    const bool variable = n->node_class == NodeClass::Variable;
    // Variable types share Value, DataType, ValueRank and ArrayDimensions with variables. Access
    // levels, sampling interval and Historizing belong to variables alone.
    const bool has_value = variable || n->node_class == NodeClass::VariableType;
    // An attribute that exists but does not belong to the node's class gets the same answer as an
    // unknown attribute number.
    auto invalid = [&] {
        DataValue bad;
        bad.status = status::BadAttributeIdInvalid;
        return bad;
    };
    switch (item.attribute_id) {
    case attr::NodeId: r.value = Variant(n->id); break;
    case attr::NodeClass: r.value = Variant(static_cast<std::int32_t>(n->node_class)); break;
    case attr::BrowseName: r.value = Variant(n->browse_name); break;
    case attr::DisplayName: r.value = Variant(n->display_name); break;
    case attr::Description: r.value = Variant(n->description); break;
    case attr::WriteMask:
    // No mask bit is set, in agreement with write, which accepts nothing but the Value attribute.
    case attr::UserWriteMask: r.value = Variant(std::uint32_t{0}); break;
    case attr::IsAbstract:
        if (!is_type_class(n->node_class)) return invalid();
        r.value = Variant(n->is_abstract);
        break;
    case attr::Symmetric:
        if (n->node_class != NodeClass::ReferenceType) return invalid();
        r.value = Variant(n->symmetric);
        break;
    case attr::InverseName:
        if (n->node_class != NodeClass::ReferenceType) return invalid();
        r.value = Variant(n->inverse_name);
        break;
    case attr::EventNotifier:
        if (n->node_class != NodeClass::Object && n->node_class != NodeClass::View) return invalid();
        r.value = Variant(n->event_notifier);
        break;
    case attr::Value: {
        if (!has_value) return invalid();
        // Reading goes by the user's access level alone; access_level is not consulted. Variable
        // types have no access level and skip the check.
        if (variable && !(n->user_access_level & access::CurrentRead)) {
            r.status = status::BadNotReadable;
            return r;
        }
        // Values are returned in the default encoding, so a request that names one is refused.
        if (!item.data_encoding.name.empty()) {
            r.status = status::BadDataEncodingInvalid;
            return r;
        }
        // The source function runs with the mutex held, so other calls wait until it returns; it
        // should be quick. In both cases r is a copy, and trimming it below does not change the
        // node.
        r = n->source ? n->source() : n->value;
        // A value with a status that is not good is passed on whole, so that the client sees this
        // status and not an error about the range.
        if (!item.index_range.empty() && r.status.is_good()) {
            const StatusCode s = apply_index_range(r, item.index_range);
            if (s.is_bad()) {
                // A fresh result carries the error alone, without the value or timestamps already
                // in r.
                DataValue bad;
                bad.status = s;
                return bad;
            }
        }
        // Removes the timestamps that were not asked for, each together with its picoseconds.
        // Requests for both fall to the default and keep them. This applies to Value only, which
        // returns from here; the other attributes set no timestamps.
        switch (timestamps) {
        case TimestampsToReturn::Source:
            r.server_timestamp = {};
            r.server_picoseconds = 0;
            break;
        case TimestampsToReturn::Server:
            r.source_timestamp = {};
            r.source_picoseconds = 0;
            break;
        case TimestampsToReturn::Neither:
            r.server_timestamp = r.source_timestamp = {};
            r.server_picoseconds = r.source_picoseconds = 0;
            break;
        default: break;
        }
        return r;
    }
    case attr::DataType:
        if (!has_value) return invalid();
        r.value = Variant(n->data_type);
        break;
    case attr::ValueRank:
        if (!has_value) return invalid();
        r.value = Variant(n->value_rank);
        break;
    case attr::ArrayDimensions:
        if (!has_value) return invalid();
        r.value = Variant::array(n->array_dimensions);
        break;
    case attr::AccessLevel:
        if (!variable) return invalid();
        r.value = Variant(n->access_level);
        break;
    case attr::UserAccessLevel:
        if (!variable) return invalid();
        r.value = Variant(n->user_access_level);
        break;
    case attr::MinimumSamplingInterval:
        if (!variable) return invalid();
        r.value = Variant(n->minimum_sampling_interval);
        break;
    case attr::Historizing:
        if (!variable) return invalid();
        r.value = Variant(false);
        break;
    default: return invalid();
    }
    return r;
}

// Checks and stores a value, for a client or for the server itself. On success stored receives the
// value with its final timestamps, and callback the node's on_write function, which is not run
// here: the caller does that once the lock is gone. in_node tells whether the node now holds the
// value.
StatusCode AddressSpace::write(const WriteValue& item, bool from_client, DataValue* stored,
                               std::function<void(const DataValue&)>* callback, bool* in_node) {
    // Set first, so that the early returns below leave it false.
    if (in_node) *in_node = false;
    std::unique_lock lock(_mutex);
    auto it = _nodes.find(item.node_id);
    if (it == _nodes.end()) return status::BadNodeIdUnknown;
    // Nodes are never removed, so the node outlives the unlocked check below.
    Node& n = *it->second;
    if (item.attribute_id != attr::Value) {
        // A known attribute number is answered as not writable whatever the node's class; only a
        // number outside the range is invalid.
        const bool exists = item.attribute_id >= attr::NodeId && item.attribute_id <= attr::UserExecutable;
        return exists ? status::BadNotWritable : status::BadAttributeIdInvalid;
    }
    if (n.node_class != NodeClass::Variable) return n.node_class == NodeClass::VariableType ? status::BadNotWritable : status::BadAttributeIdInvalid;
    if (from_client) {
        // These two checks bind clients only; the server may update variables that clients can
        // just read. A variable nobody may write is reported first, then one that this user may
        // not.
        if (!(n.access_level & access::CurrentWrite)) return status::BadNotWritable;
        if (!(n.user_access_level & access::CurrentWrite)) return status::BadUserAccessDenied;
    }
    if (n.source) return status::BadNotWritable;
    if (!item.index_range.empty()) return status::BadWriteNotSupported;
    // A client may send a value and a source timestamp. The status and the server timestamp are
    // the server's to set, so a request carrying them is refused instead of being stored in part.
    if (from_client && (!item.value.status.is_good() || !item.value.server_timestamp.is_null() || item.value.server_picoseconds != 0))
        return status::BadWriteNotSupported;
    // The server itself may mark a node as having no value at all: no value with a bad status.
    const bool no_value = !from_client && item.value.value.is_null() && item.value.status.is_bad();
    // Comes before check_write, so that function sees only values that fit the type and rank of
    // the variable.
    if (!no_value && !value_fits_locked(item.value.value, n.data_type, n.value_rank)) return status::BadTypeMismatch;
    if (from_client && n.check_write) {
        // The function is copied and called without the lock, so a slow check does not hold up
        // other reads and writes. Another write may be stored meanwhile; the later one to take the
        // lock again wins.
        const auto check = n.check_write;
        lock.unlock();
        StatusCode verdict;
        try {
            verdict = check(item.value.value);
        } catch (const std::exception&) {
            // A check that throws counts as a refusal, and the value is not stored.
            verdict = status::BadInternalError;
        }
        if (verdict.is_bad()) return verdict;
        lock.lock();
    }
    // The time is taken after the check, so it tells when the value was stored and not when the
    // request came in.
    const DateTime now = DateTime::now();
    DataValue v = item.value;
    // A source timestamp that came with the value is kept; otherwise the time of writing stands in
    // for it. The server timestamp is replaced in either case.
    if (v.source_timestamp.is_null()) {
        v.source_timestamp = now;
        v.source_picoseconds = 0;
    }
    v.server_timestamp = now;
    v.server_picoseconds = 0;
    // A client's write to a node that does not store them still succeeds and hands over on_write,
    // but reads go on returning the old value until the server writes one itself.
    const bool keep = !from_client || n.stores_client_writes;
    // A long text is copied only for whoever asked for the stored value.
    if (keep) n.value = stored ? v : std::move(v);
    if (in_node) *in_node = keep;
    // With stored given, the node has received a copy above, so v is still whole and can be moved.
    if (stored) *stored = std::move(v);
    if (callback) *callback = n.on_write;
    return status::Good;
}

// ---------------------------------------------------------------------------------------------
// Browse

StatusCode AddressSpace::browse(const BrowseDescription& d, std::vector<ReferenceDescription>& out) const {
    std::lock_guard lock(_mutex);
    // Matches are appended to out, which is not cleared, in the order in which the references were
    // added to the node. An error returns before anything is appended.
    const Node* n = find_locked(d.node_id);
    if (!n) return status::BadNodeIdUnknown;
    // The direction may hold a number that is no member of the enumeration, so it is compared as
    // an integer.
    const auto dir = static_cast<std::int32_t>(d.browse_direction);
    if (dir < 0 || dir > 2) return status::BadBrowseDirectionInvalid;
    // A null reference type asks for all kinds. Any other must name a reference type known here,
    // so that a mistaken id gives an error and not an empty result.
    const bool any_type = d.reference_type_id.is_null();
    if (!any_type) {
        const Node* rt = find_locked(d.reference_type_id);
        if (!rt || rt->node_class != NodeClass::ReferenceType) return status::BadReferenceTypeIdInvalid;
    }
    for (const Reference& r : n->references) {
        if (d.browse_direction == BrowseDirection::Forward && !r.forward) continue;
        if (d.browse_direction == BrowseDirection::Inverse && r.forward) continue;
        // With subtypes included, a request for HierarchicalReferences takes an Organizes
        // reference too; without them only the exact type counts.
        if (!any_type && r.type != d.reference_type_id &&
            !(d.include_subtypes && is_subtype_locked(r.type, d.reference_type_id)))
            continue;
        const Node* t = find_locked(r.target);
        if (!t) continue;
        // Each node class is one bit and 0 means no filter: mask 3 lets through Object (1) and
        // Variable (2).
        if (d.node_class_mask != 0 && !(d.node_class_mask & static_cast<std::uint32_t>(t->node_class))) continue;
        // The target's id and the direction are filled in regardless; the other fields only when
        // result_mask asks for them. A type definition is looked up for objects and variables, the
        // classes that have one.
        ReferenceDescription rd;
        rd.node_id = t->id;
        rd.is_forward = r.forward;
        if (d.result_mask & browse_result_mask::ReferenceTypeId) rd.reference_type_id = r.type;
        if (d.result_mask & browse_result_mask::BrowseName) rd.browse_name = t->browse_name;
        if (d.result_mask & browse_result_mask::DisplayName) rd.display_name = t->display_name;
        if (d.result_mask & browse_result_mask::NodeClass) rd.node_class = t->node_class;
        if ((d.result_mask & browse_result_mask::TypeDefinition) &&
            (t->node_class == NodeClass::Object || t->node_class == NodeClass::Variable))
            rd.type_definition = type_definition_locked(*t);
        out.push_back(std::move(rd));
    }
    return status::Good;
}

BrowsePathResult AddressSpace::translate(const BrowsePath& path) const {
    std::lock_guard lock(_mutex);
    BrowsePathResult result;
    if (!find_locked(path.starting_node)) {
        result.status_code = status::BadNodeIdUnknown;
        return result;
    }
    if (path.relative_path.elements.empty()) {
        result.status_code = status::BadNothingToDo;
        return result;
    }
    // Holds the nodes reached so far. Each path element replaces it with their matching
    // neighbours: from Objects, the names Server and ServerStatus lead to the Server object and
    // then to its status variable. Several nodes may match, so a path can end in more than one
    // target.
    std::vector<NodeId> current{path.starting_node};
    for (const RelativePathElement& e : path.relative_path.elements) {
        // A name is required in every element, the last included; an empty one fails the whole
        // path instead of matching everything.
        if (e.target_name.name.empty()) {
            result.status_code = status::BadBrowseNameInvalid;
            return result;
        }
        std::vector<NodeId> next;
        for (const NodeId& c : current) {
            const Node* n = find_locked(c);
            if (!n) continue;
            for (const Reference& r : n->references) {
                // Equal flags mean the wrong direction: with is_inverse false, a reference with
                // forward false is skipped.
                if (r.forward == e.is_inverse) continue;
                if (!e.reference_type_id.is_null() && r.type != e.reference_type_id &&
                    !(e.include_subtypes && is_subtype_locked(r.type, e.reference_type_id)))
                    continue;
                const Node* t = find_locked(r.target);
                if (!t || !(t->browse_name == e.target_name)) continue;
                // Two nodes of the current step can lead to the same target; it is kept once, so
                // the result holds no duplicates.
                if (std::find(next.begin(), next.end(), t->id) == next.end()) next.push_back(t->id);
            }
        }
        // As soon as one element matches nothing the path fails, and the nodes reached before it
        // are not returned.
        if (next.empty()) {
            result.status_code = status::BadNoMatch;
            return result;
        }
        current = std::move(next);
    }
    // Every element has been followed by now, so no part of the path remains for any target; OPC
    // UA expresses this with the largest UInt32.
    for (const NodeId& id : current) result.targets.push_back({ExpandedNodeId(id), 0xFFFFFFFFu});
    return result;
}

}  // namespace velquor::protocols::opcua
