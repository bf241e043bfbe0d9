// A new data-log record: its id, name and keys, and that loading adds nothing to it.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "session/project/project_document.h"

using namespace velquor;

namespace {

TEST(DataLogConfigRecord, NewRecordTakesTheLowestFreeIdAndEveryKeyInOrder) {
    const struct {
        const char* list;
        int id;
    } cases[] = {
        {"[]", 1},
        {R"([{"data_log_id": 1}, {"data_log_id": 3}])", 2},
        // Deleted logs leave gaps; ids that are no whole number block nothing.
        {R"([{"data_log_id": 2}, {"data_log_id": "1"}, {"data_log_id": 1.0}, {"name": "x"}, 5])", 1},
        {R"([{"data_log_id": 2}, {"data_log_id": 1}, {"data_log_id": -4}])", 3},
    };
    for (const auto& c : cases) {
        const Json record = new_data_log_config(json_loads(c.list));
        EXPECT_EQ(record["data_log_id"], c.id) << c.list;
        EXPECT_EQ(record["name"], "Data Log " + std::to_string(c.id)) << c.list;
    }
    const Json record = new_data_log_config(Json::array());
    // Every key of the record in its order, with its type: json_dumps keeps both.
    EXPECT_EQ(json_dumps(record, DumpOptions{}),
              json_dumps(json_loads(R"({"data_log_id": 1, "name": "Data Log 1", "enabled": false, "tags": [],
                  "log_trigger_tag": "", "retrieve_trigger_tag": "", "get_data_trigger_tag": "", "db_path": "",
                  "unique_tag": "", "tag_descriptions": {}, "tag_decimals": {}, "write_ack_tag": "",
                  "read_ack_tag": "", "db_file_tag": "", "cell_id_tag": "", "cell_column_tag": "",
                  "cell_value_tag": "", "cell_read_trigger_tag": "", "cell_write_trigger_tag": ""})"),
                         DumpOptions{}));

    // Saved and loaded again, a new record is complete as it is.
    ProjectState s = blank_project_state(nullptr, Json::array());
    s.data_logging_configs.push_back(record);
    s.data_logging_configs.push_back(new_data_log_config(s.data_logging_configs));
    const ProjectState back = project_from_document(project_to_document(s), "p.hmi").state;
    EXPECT_EQ(json_dumps(back.data_logging_configs, DumpOptions{}), json_dumps(s.data_logging_configs, DumpOptions{}));
    EXPECT_EQ(back.data_logging_configs[1]["name"], "Data Log 2");
}

}  // namespace
