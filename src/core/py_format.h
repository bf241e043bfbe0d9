#pragma once
// A subset of Python's str.format for templates filled with one value: "BLOAD,{:02d}" with 1
// gives "BLOAD,01". Fields: "{}" or "{0}", with an optional spec after a colon made of fill,
// alignment (< > = ^), sign (+ - blank), zero padding, width, precision and one of the types
// d x X o b e E f F g G % s. "{{" and "}}" are literal braces. Everything else Python would
// accept (attribute or item access, other indexes or names, conversions, "#", grouping, nested
// fields) is refused, as are the specs Python itself refuses for the value's type.
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor {

// Why a template or spec could not be filled; the text is the reason Python gives where it has one
// ("Unknown format code 'd' for object of type 'str'").
class PyFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// format(value, spec) for a boolean, an integer, a float or a text. A boolean formats as True or
// False under an empty spec and as its integer under any other, as Python's bool does.
std::string py_format_value(const Json& value, std::string_view spec);

// template.format(value).
std::string py_format(std::string_view templ, const Json& value);

// The template with its one "{}" field replaced by `text`: "{{" and "}}" are literal braces; a
// second field, a field with a name, index or spec, or a lone brace is a PyFormatError.
std::string py_fill_braces(std::string_view templ, std::string_view text);

}  // namespace velquor
