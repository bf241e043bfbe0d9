#pragma once
// The project-wide IO_Mapping routine: the mappings between the raw tags of the Data Exchange
// devices and the plain bridge tags the rest of the project uses, and the routine that copies
// inputs from raw to bridge and outputs from bridge to raw on every scan. Headless and
// stateless; neither call changes its arguments.
#include <string>

#include "core/json.h"
#include "logic/codegen/generated_routine.h"
#include "logic/st/st_name_rules.h"

namespace velquor::io_mapping_codegen {

// Every mapped field, bit and element of every device (Process Bytes before Configuration Bytes,
// stored order within), each as {raw_tag, bridge_tag, direction, data_type, device_name}. Raw tag
// names are those device tag generation gives the device's tags. Blank bridge tags are skipped.
// Throws InvalidDeviceInputError for a byte-map field that tag generation refuses (its tags
// cannot exist).
Json collect_all_mappings(const Json& modules);

// The IO_Mapping routine of `mappings` (each needs raw_tag and bridge_tag; direction "Write"
// makes an output). Tags missing from `known_tags` are BOOL. `taken_locals` are local names
// other routines of the project bind to other tags: the shared scope would merge them, so
// locals are numbered around them. Throws ValidationError for an empty list, a mapping without
// either tag, and a UDT tag.
codegen::GeneratedRoutine generate_st(const Json& mappings, const seqgen::KnownTags& known_tags = {},
                                      const seqgen::NameSet& taken_locals = {});

}  // namespace velquor::io_mapping_codegen
