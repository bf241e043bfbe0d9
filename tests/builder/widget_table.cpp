// The builder tests' widget default table, filled before any test runs: this program has no GUI
// to read the families' records from.
#include <gtest/gtest.h>

#include "support/widget_table.h"

namespace {

class WidgetTable : public ::testing::Environment {
public:
    void SetUp() override { velquor::test::fill_widget_table(VELQUOR_WIDGET_DEFAULTS); }
};

const auto* const widget_table = ::testing::AddGlobalTestEnvironment(new WidgetTable);

}  // namespace
