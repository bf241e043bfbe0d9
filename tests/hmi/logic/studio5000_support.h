#pragma once
// Checks shared by the L5X builder tests: every element a test produces must be well-formed XML.
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace velquor::test {

// The fragment (one or more elements) read by pugixml inside a wrapper element.
inline ::testing::AssertionResult parses_as_xml(const std::string& fragment) {
    pugi::xml_document doc;
    const std::string wrapped = "<root>" + fragment + "</root>";
    const pugi::xml_parse_result r = doc.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default, pugi::encoding_utf8);
    if (r) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.description() << " at offset " << r.offset << " in:\n" << fragment;
}

// The first element of a fragment, for reading attributes back.
inline pugi::xml_node first_element(pugi::xml_document& doc, const std::string& fragment) {
    doc.load_string(fragment.c_str());
    return doc.first_child();
}

}  // namespace velquor::test
