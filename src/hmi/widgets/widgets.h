#pragma once
// WIDGET_REGISTRY: the one place where a widget type name becomes a widget class. Screen and
// master loading, paste, palette drops and the tools that build widgets from records look the
// class up here by the record's "type" (exact, case-sensitive).
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor {

// The placeable widget types, in registry order. A type is in WIDGET_REGISTRY once its family
// is built; until then a record of that type loads as an UnregisteredWidget.
extern const std::array<const char*, 35> WIDGET_TYPE_NAMES;

struct WidgetType {
    std::string name;
    // A new instance with the type's defaults, without a parent.
    std::function<std::unique_ptr<HMIWidget>()> create;
    // A live instance that on_screen_teardown kept for this widget_id, for the canvas to reuse
    // instead of constructing and loading a new one; nullptr (or no function) = construct.
    std::function<HMIWidget*(const std::string& widget_id)> reattach;
    // A new hidden instance that is a child of `parent` from its construction on. A screen load
    // builds its widgets this way: a widget reparented after its style sheets are set is styled
    // a second time. Empty = create, then the caller reparents.
    std::function<std::unique_ptr<HMIWidget>(QWidget* parent)> create_in = {};
};

class WidgetRegistry {
public:
    // The type of this name, or nullptr when it is not a key. The pointer stays valid until the
    // next add; the families are all added before the first lookup.
    const WidgetType* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // A new instance of the named type, or nullptr when the name is not a key.
    std::unique_ptr<HMIWidget> create(std::string_view name) const;
    // The keys in registry order: the order of WIDGET_TYPE_NAMES, then any other names in the
    // order they were added.
    std::vector<std::string> keys() const;
    std::size_t size() const { return _types.size(); }

    // Adds a type. std::invalid_argument for an empty name, a name already present or no create.
    void add(WidgetType type);

    template <class W> void add_class(std::string name) {
        add(WidgetType{std::move(name), [] { return std::unique_ptr<HMIWidget>(new W()); }, {},
                       [](QWidget* parent) { return std::unique_ptr<HMIWidget>(new W(parent)); }});
    }

private:
    std::vector<WidgetType> _types;
};

// The registry of every widget family built so far (built on first use).
WidgetRegistry& WIDGET_REGISTRY();

// The widget a record (a screen, master or popup entry) loads as, before its from_dict: a new
// instance of its registered class, or, for a type this studio does not know (a missing or empty
// type included), an UnregisteredWidget that keeps the record and writes it back unchanged. A
// loader asks the registered type's reattach first. Paste and palette drops use find() instead:
// they place nothing for an unknown type. With a parent the widget is its (hidden) child from the
// start.
std::unique_ptr<HMIWidget> new_widget_for_record(const Json& record, QWidget* parent = nullptr);

// The record's "type" text; "" when it is missing or not text.
std::string record_type(const Json& record);

}  // namespace velquor
