// The system tags made for each Data Exchange device describe it by name: the name as every
// window shows names, so a hidden or direction character never draws it as another.
#include <gtest/gtest.h>

#include <string>

#include "core/name_characters.h"
#include "session/data/device_status_tags.h"

using namespace velquor;

TEST(DeviceStatusTagNames, EveryDescriptionShowsTheDevicesNameEscaped) {
    const char* const names[] = {
        "Pump\u202Elmth.exe",  // right-to-left override
        "Qa5\u200FQb5",        // right-to-left mark
        "Line\u200BOne",       // zero-width space
        "A\u2066B\u2069",      // isolates
        "Bell\x07",            // a control character
        "Trail\\u202e",        // an escape typed into the name stays a typed one
    };
    for (const char* protocol : {"modbus_tcp", "ethernet_ip"}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(protocol) + " " + visible_name(name));
            const Json modules = Json::array({Json{{"device_id", "dev1"}, {"name", name}, {"protocol", protocol}}});
            const Json records = device_connection_tags(modules);
            ASSERT_GE(records.size(), 2u);
            for (const Json& record : records) {
                const std::string description = record.at("description").get<std::string>();
                EXPECT_FALSE(hidden_character_in(description).has_value()) << description;
                EXPECT_NE(description.find("\"" + visible_name(name) + "\""), std::string::npos) << description;
            }
        }
    }
}
