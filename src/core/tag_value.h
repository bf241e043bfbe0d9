#pragma once
// Tag values as they travel between drivers, the tag cache and the logic: Json scalars (null for
// "no value", a boolean, an integer, a float or a text). The helpers here read and write them by
// the system's number rules, which are Python's int(), float() and str().
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor {

// The text without ASCII white space at either end (what str.strip() removes from ASCII text).
std::string_view strip_ascii(std::string_view text);
// ASCII upper and lower case; other bytes are copied.
std::string upper_ascii(std::string_view text);
std::string lower_ascii(std::string_view text);

// The longest text (bytes of UTF-8, the texts of a list added up) that may reach a tag from
// outside the project: a client's write over OPC UA or the label bridge, a recipe's cell. It is
// the logic's own largest text; every copy of a tag's value (the screens, the logic, the
// servers) would hold a longer one, and a few such writes would take the panel's memory.
inline constexpr std::size_t MAX_WRITTEN_TEXT_BYTES = std::size_t{1} << 20;
// The bytes of the texts in the value: a text's own, a list's or a map's (its keys too) added up;
// 0 for a number, a truth value or no value.
std::size_t text_bytes(const Json& value);

// A whole decimal number: optional "+" or "-", one or more ASCII digits, white space around it
// allowed. nullopt for anything else, and for a number outside the signed 64-bit range.
std::optional<std::int64_t> int_from_text(std::string_view text);

// Python's float(text) (py_float_from_text): white space around it, a sign, digits with single
// underscores between them, an optional fraction and exponent, or "inf", "infinity", "nan" in
// any letter case ("-nan" keeps its sign bit). A number too large for a double gives an
// infinity, one too small gives zero, as Python does. nullopt where float() raises, and for
// text that is not UTF-8.
std::optional<double> float_from_text(std::string_view text);

// The value as a whole number: an integer unchanged, a boolean as 0 or 1, a float truncated
// toward zero, a text through int_from_text. nullopt for no value, other kinds, a float that is
// not finite and anything outside the signed 64-bit range.
std::optional<std::int64_t> value_to_int(const Json& value);

// Python's truth of the value: no value, false, 0, 0.0, "" and empty lists and maps are false.
bool is_truthy(const Json& value);
// A number in plain decimal notation: an optional "-", digits with an optional fraction (or a
// fraction alone), an optional exponent.
bool plain_decimal_text(std::string_view t);

// Python's str() of the value, with no value as the empty text: "True" and "False", integers in
// decimal, floats as repr ("3.0", "1e-05", "inf"), a text as itself. Lists and maps give their
// compact JSON text.
std::string value_to_text(const Json& value);

// The tag's value text read as its data type (letter case of the type ignored). BOOL: "1",
// "true", "yes", "on" (trimmed, any case) or a number other than 0 give true, anything else
// false. INT, DINT, SINT, TIME: the number truncated toward zero. REAL, LREAL: the number.
// DATE_TIME: a date-and-time text, else the number truncated. Any other type: the text as it is.
// nullopt when the text is no number where one is needed, or no finite whole number.
std::optional<Json> coerce_tag_value(std::string_view data_type, std::string_view raw);

// Whether the value converts to the data type: coerce_tag_value of its text gives a value. An
// empty data type takes any value.
bool converts_to_tag_type(std::string_view data_type, const Json& value);

// What keeps a stored cell (a recipe's, a table's: a text or a value) from going whole to a tag
// of the data type, where a user sees it: TooLong for a text longer than MAX_WRITTEN_TEXT_BYTES
// (of any type), Empty for a blank cell of a type that needs a value, NotOfType for one that
// does not read as the type (BOOL takes true/false, 1/0, yes/no, on/off; the whole-number types
// take no fraction), OutOfRange for a number the type cannot hold (type_range). Ok for anything
// else, for STRING and for a type it does not know.
enum class CellFit { Ok, TooLong, Empty, NotOfType, OutOfRange };
CellFit cell_fit_for_tag(std::string_view data_type, const Json& cell);

// The data type's name after its article as it is read out, for a message: "an INT", "an LREAL",
// "a UDINT" (read "you"), "a DINT", "a SINT", "a BOOL". "an" before A, E, I, O and before the L
// of the long types (read "el"); "a" before any other letter.
std::string type_with_article(std::string_view data_type);

// The value a tag of the data type holds before any value came: false for BOOL, 0 for the whole
// number types (SINT, INT, DINT, TIME, DATE_TIME), 0.0 for REAL and LREAL, "" for the others.
Json first_tag_value(std::string_view data_type);

}  // namespace velquor
