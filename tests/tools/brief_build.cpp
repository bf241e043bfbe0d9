// brief_build <brief folder> <output folder> [name]: builds the brief into a project folder, as
// File > New Project from Brief does, for reviewers and tests. Prints the project file's path;
// a failure prints its message and exits with 1.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <string>

#include "builder/brief/builder.h"
#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: brief_build <brief folder> <output folder> [name]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        using namespace velquor::brief;
        load_widget_defaults();
        const std::string folder = argv[1];
        const velquor::Json brief = load_brief(folder);
        const BuildResult r = build_project(brief, folder);
        const std::string name = argc == 4 ? std::string(argv[3]) : project_folder_name(brief);
        std::printf("%s\n", write_project(r.project, r.report, r.applied, brief, argv[2], name).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
