#pragma once
// A routine's rungs built as the canvas builds them: one RungWidget per rung in a column.
#include <memory>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include "core/json.h"
#include "hmi/ladder/ladder_canvas.h"
#include "logic/codegen/ladder_codegen_support.h"
#include "ladder_test_host.h"

namespace ladder_test {

// contact, series and parallel come with the generator's test records.
inline velquor::Json coil(const char* tag) { return velquor::Json{{"type", "coil"}, {"op", "OTE"}, {"tag", tag}}; }

// Rungs named by their comments, each with one contact of the same name.
inline velquor::Json lettered(std::initializer_list<const char*> names) {
    velquor::Json rungs = velquor::Json::array();
    for (const char* n : names)
        rungs.push_back(velquor::Json{
            {"comment", n}, {"condition", series(velquor::Json::array({contact(n)}))}, {"outputs", velquor::Json::array()}});
    return rungs;
}

// The rungs' comments in order.
inline std::string order(const velquor::Json& rungs) {
    std::string out;
    for (const velquor::Json& r : rungs) out += (out.empty() ? "" : ",") + r.value("comment", std::string("?"));
    return out;
}

struct Rungs {
    explicit Rungs(velquor::Json rungs, bool read_only = false, std::optional<int> wrap_width = std::nullopt)
        : host(velquor::Json{{"rungs", std::move(rungs)}}), ctx(host, {}, {}, read_only) {
        host.width = wrap_width;
        build();
    }
    // What the canvas does after every edit: a new tree over the same routine.
    void build() {
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->setSpacing(0);
        column->setContentsMargins(2, 2, 2, 2);
        widgets.clear();
        velquor::Json& list = host.routine_value["rungs"];
        for (std::size_t i = 0; i < list.size(); ++i) {
            widgets.push_back(new velquor::ladder::RungWidget(velquor::ladder::list_handle(list), static_cast<int>(i), ctx));
            column->addWidget(widgets.back());
        }
        column->addStretch(1);
        window->resize(900, std::max(120, window->sizeHint().height()));
        window->show();
        QApplication::processEvents();
    }
    velquor::Json& rung(std::size_t i) { return host.routine_value["rungs"][i]; }
    velquor::ladder::RungWidget& widget(std::size_t i) { return *widgets.at(i); }

    TestHost host;
    velquor::ladder::Ctx ctx;
    std::unique_ptr<QWidget> window;
    std::vector<velquor::ladder::RungWidget*> widgets;
};

}  // namespace ladder_test
