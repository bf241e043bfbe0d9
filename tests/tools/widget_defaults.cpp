// widget_defaults <output file>: writes the default record of every registered widget family, as
// the studio reads them at start-up, to a JSON file: a list of {"type", "record"} in registry
// order. The headless builder tests fill their widget table from it.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "builder/brief/core_widgets.h"
#include "core/json_codec.h"
#include "core/safe_file.h"
#include "hmi/brief_import/widget_defaults.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: widget_defaults <output file>\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        using namespace velquor;
        brief::load_widget_defaults();
        Json table = Json::array();
        for (const std::string& kind : brief::widget_types()) {
            // Every copy W makes gets a fresh id and the geometry asked for, so the values written
            // here for those keys are never read; their places in the record are.
            table.push_back(Json{{"type", kind}, {"record", brief::W(kind, 0, 0, 0, 0)}});
        }
        replace_file_text(argv[1], json_dumps(table, DumpOptions{1, true, std::nullopt, std::nullopt}));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
