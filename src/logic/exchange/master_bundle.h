#pragma once
// The master template bundle (".hmimaster"): the twin of the screen bundle for one master
// template record ({"master_id", "name", "canvas": {"widgets": [...]}}).
#include <filesystem>
#include <string>
#include <vector>

#include "logic/exchange/screen_bundle.h"

namespace velquor::master_bundle {

inline constexpr const char* FILE_EXTENSION = ".hmimaster";

std::vector<std::string> referenced_tag_names(const Json& master);
std::vector<std::string> cross_screen_nav_warnings(const Json& master);
ItemBundleExport export_master(const Json& master_entry, const Json& project_tags, const std::filesystem::path& path,
                               const Json& grid_settings = Json());
ItemBundleImport import_master(const std::filesystem::path& path);

}  // namespace velquor::master_bundle
