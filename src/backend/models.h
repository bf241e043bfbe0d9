#pragma once
// The request models of the label program's HTTP API: each JSON body is checked against its model
// before a handler sees it. A checked body is the model's map form: one key per field in
// declaration order, defaults filled in, undeclared keys dropped, free maps kept as received.
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::backend {

struct Model;

enum class FieldKind {
    String,
    Integer,
    Map,         // any JSON object, kept as received
    MapList,     // list of objects
    StringList,  // list of strings
    Object,      // a nested model
    ObjectList,  // list of a nested model
};

struct Field {
    std::string name;
    FieldKind kind;
    bool required = true;
    bool nullable = false;
    Json default_value = nullptr;  // when not required (a list default is a new empty list)
    const Model* model = nullptr;  // for Object and ObjectList
};

struct Model {
    std::string name;
    std::vector<Field> fields;
};

// The 15 models.
extern const Model GenerateRequest;
extern const Model ConnectionModel;
extern const Model PrintRequest;
extern const Model BatchPrintRequest;
extern const Model PlcConnectionModel;
extern const Model TagModel;
extern const Model PlcReadTagsRequest;
extern const Model WatchStartRequest;
extern const Model WatchStopRequest;
extern const Model WriteLinesRequest;
extern const Model MonitorStartRequest;
extern const Model MonitorStopRequest;
extern const Model ProjectPlcModel;
extern const Model ProjectSaveRequest;
extern const Model HmiLabelSendRequest;

// Checks `input` against `model`. On success returns the map form; otherwise appends one entry per
// problem to `errors` ({"type", "loc", "msg"}, loc starting with `loc`) and returns null.
Json validate_model(const Model& model, const Json& input, const Json& loc, Json& errors);

// The map form without null fields: every model field whose value is null is left out, at every
// depth of nested models; nulls inside free maps stay.
Json without_null_fields(const Model& model, const Json& checked);

}  // namespace velquor::backend
