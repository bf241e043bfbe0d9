/*
 * Gives names to the numbers for OPC UA attributes, access bits and namespace 0 nodes; nothing
 * here runs or keeps state. Code picks a node with a number from id, says which part of that node
 * it means with one from attr, and builds or tests a byte mask with the bits in access. The nested
 * namespaces keep equal names apart: attr::NodeId is 1 while id::NodeId is 17. The OPC UA standard
 * fixes the numbers and peers exchange them, so an entry can be added but not renumbered. The
 * constants are inline, so several source files can include the header without clashing
 * definitions.
 */
#pragma once
// Numeric ids of standard nodes (namespace 0) and attribute ids that the stack uses.
#include <cstdint>

namespace velquor::protocols::opcua {

namespace attr {
// The ids run from 1 to 22 without a gap, so a check from NodeId to UserExecutable covers the
// whole set. They have the same integer type as the node ids in id, so the compiler does not
// notice a mix-up: attr::Value and id::DateTime are both 13. Write the attr prefix where a
// constant is used. Opening the namespace instead would bring in a NodeId that competes with
// id::NodeId and with the NodeId type of the enclosing namespace.
inline constexpr std::uint32_t NodeId = 1, NodeClass = 2, BrowseName = 3, DisplayName = 4, Description = 5,
                               WriteMask = 6, UserWriteMask = 7, IsAbstract = 8, Symmetric = 9, InverseName = 10,
                               ContainsNoLoops = 11, EventNotifier = 12, Value = 13, DataType = 14, ValueRank = 15,
                               ArrayDimensions = 16, AccessLevel = 17, UserAccessLevel = 18,
                               MinimumSamplingInterval = 19, Historizing = 20, Executable = 21,
                               UserExecutable = 22;
}  // namespace attr

// Access level bits.
namespace access {
// These are bits and not consecutive numbers, so they combine with | and are tested with &. A
// value that can be read and written is 0x01 | 0x02 = 0x03, and 0x03 & CurrentWrite gives 0x02,
// which is not zero. Comparing with == CurrentRead would miss that value. The operators promote
// both sides to int, so a result goes back into a byte by conversion.
inline constexpr std::uint8_t CurrentRead = 0x01, CurrentWrite = 0x02;
}  // namespace access

namespace id {
// Data types
inline constexpr std::uint32_t Boolean = 1, SByte = 2, Byte = 3, Int16 = 4, UInt16 = 5, Int32 = 6, UInt32 = 7,
                               Int64 = 8, UInt64 = 9, Float = 10, Double = 11, String = 12, DateTime = 13, Guid = 14,
                               ByteString = 15, XmlElement = 16, NodeId = 17, ExpandedNodeId = 18, StatusCode = 19,
                               QualifiedName = 20, LocalizedText = 21, Structure = 22, DataValue = 23,
                               BaseDataType = 24, DiagnosticInfo = 25, Number = 26, Integer = 27, UInteger = 28,
                               Enumeration = 29, Duration = 290, UtcTime = 294, LocaleId = 295, ServerState = 852,
                               BuildInfo = 338, ServerStatusDataType = 862;
// Reference types
inline constexpr std::uint32_t References = 31, NonHierarchicalReferences = 32, HierarchicalReferences = 33,
                               HasChild = 34, Organizes = 35, HasEventSource = 36, HasModellingRule = 37,
                               HasEncoding = 38, HasDescription = 39, HasTypeDefinition = 40, GeneratesEvent = 41,
                               Aggregates = 44, HasSubtype = 45, HasProperty = 46, HasComponent = 47,
                               HasNotifier = 48, HasOrderedComponent = 49;
// Object and variable types
inline constexpr std::uint32_t BaseObjectType = 58, FolderType = 61, BaseVariableType = 62,
                               BaseDataVariableType = 63, PropertyType = 68, ModellingRuleMandatory = 78,
                               ServerType = 2004, ServerCapabilitiesType = 2013, ServerStatusType = 2138,
                               BuildInfoType = 3051, OperationLimitsType = 11564;
// Folders and the Server object
inline constexpr std::uint32_t RootFolder = 84, ObjectsFolder = 85, TypesFolder = 86, ViewsFolder = 87,
                               ObjectTypesFolder = 88, VariableTypesFolder = 89, DataTypesFolder = 90,
                               ReferenceTypesFolder = 91, Server = 2253, Server_ServerArray = 2254,
                               Server_NamespaceArray = 2255, Server_ServerStatus = 2256,
                               Server_ServerStatus_StartTime = 2257, Server_ServerStatus_CurrentTime = 2258,
                               Server_ServerStatus_State = 2259, Server_ServerStatus_BuildInfo = 2260,
                               Server_ServerStatus_BuildInfo_ProductName = 2261,
                               Server_ServerStatus_BuildInfo_ProductUri = 2262,
                               Server_ServerStatus_BuildInfo_ManufacturerName = 2263,
                               Server_ServerStatus_BuildInfo_SoftwareVersion = 2264,
                               Server_ServerStatus_BuildInfo_BuildNumber = 2265,
                               Server_ServerStatus_BuildInfo_BuildDate = 2266, Server_ServiceLevel = 2267,
                               Server_ServerCapabilities = 2268, Server_ServerCapabilities_ServerProfileArray = 2269,
                               Server_ServerCapabilities_LocaleIdArray = 2271,
                               Server_ServerCapabilities_MinSupportedSampleRate = 2272,
                               Server_ServerCapabilities_MaxBrowseContinuationPoints = 2735,
                               Server_ServerStatus_SecondsTillShutdown = 2992,
                               Server_ServerStatus_ShutdownReason = 2993, Server_Auditing = 2994,
                               Server_ServerCapabilities_MaxArrayLength = 11702,
                               Server_ServerCapabilities_MaxStringLength = 11703,
                               Server_ServerCapabilities_OperationLimits = 11704,
                               Server_ServerCapabilities_OperationLimits_MaxNodesPerRead = 11705,
                               Server_ServerCapabilities_OperationLimits_MaxNodesPerWrite = 11707,
                               Server_ServerCapabilities_OperationLimits_MaxNodesPerBrowse = 11710,
                               Server_ServerCapabilities_OperationLimits_MaxNodesPerTranslateBrowsePathsToNodeIds = 11712,
                               Server_ServerCapabilities_OperationLimits_MaxMonitoredItemsPerCall = 11714,
                               Server_ServerCapabilities_MaxByteStringLength = 12911;
}  // namespace id

}  // namespace velquor::protocols::opcua
