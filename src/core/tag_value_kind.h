#pragma once
// The one kind of value each tag data type fixes, and the conversion of any tag value to it, for
// the places where a value's kind is visible outside: an OPC UA node's data type, the web
// viewer's JSON.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor {

// The kind of value a tag of the data type holds wherever a kind is fixed (an OPC UA node's
// data type, the web viewer's JSON): BOOL a boolean, the whole-number types (SINT, INT, DINT,
// TIME, DATE_TIME) an integer, REAL and LREAL a real, STRING a text. Other types (UDT, none, one
// not known) fix no kind.
enum class TagValueKind { Any, Boolean, Integer, Real, Text };
TagValueKind tag_value_kind(std::string_view data_type);

// The value in the kind of its tag's data type, by the rules of coerce_tag_value, a list element
// by element: a boolean counts as 0 or 1 where a number is needed, a real is truncated toward
// zero for a whole-number type, and a number or boolean becomes its text for STRING, except the
// integer 0, which the untyped sources (the soft PLC, the simulator, the internal store) report
// for a tag never written: a STRING that holds no value is "". A type that fixes no kind takes
// any value but null unchanged. nullopt for no value (null) and, where the type fixes a kind, for
// a map, a list inside a list and what does not convert (a text that is no number, a real that
// is not finite or too large for a whole number).
std::optional<Json> value_in_tag_kind(std::string_view data_type, const Json& value);

// One element of an array tag's list, read from a device or written from outside, taken strictly
// so that every reader and writer agrees on it: BOOL a boolean, 0 or 1, or the text "true",
// "false", "1" or "0" (any case); the whole-number types a whole number within the type's range
// (an integral real counts, a text only in plain decimal digits); DATE_TIME milliseconds or a
// date text; REAL and LREAL a finite number within range or a decimal text; STRING a text, or a
// number or boolean as its text (the untyped sources' integer 0 as ""). Never a guess: no fraction cut off, no text read as false.
enum class ElementFault { None, NoValue, NotOfType, OutOfRange };
struct ElementValue {
    std::optional<Json> value;  // in the kind of the type (value_in_tag_kind's kinds)
    ElementFault fault = ElementFault::None;
    std::string why;  // "is no INT", "is outside the range of SINT", ...
};
ElementValue tag_list_element(std::string_view data_type, const Json& element);

// A whole list for an array tag of `size` elements, each taken by tag_list_element: the list in
// the type's kind, or why it is none (the first element that is not, or the length).
struct ListValue {
    std::optional<Json> value;
    ElementFault fault = ElementFault::None;
    std::string why;
};
ListValue tag_list_value(std::string_view data_type, const Json& list, std::size_t size);

// A device's 16-bit word, delivered without a sign (0..65535), in a tag of the data type: SINT and
// INT, the types of 16 bits or less with a sign, read it as its two's complement (65535 is -1);
// the wider types read the word as it is (a DINT over one register holds 0..65535); a BOOL on a
// whole word is TRUE for any word but 0, as a PLC takes a word for a condition. Any other value
// is returned as it came. Taken then as tag_list_element takes it, for a single value as for an
// element: a word of 300 is no SINT, one of 5 a TRUE BOOL.
Json tag_word_in_type(std::string_view data_type, const Json& word);
ElementValue tag_word_value(std::string_view data_type, const Json& word);
// Why `value` (already in its type's kind) cannot go to a 16-bit word as the tag's data type
// reads it back (a DINT of -1 would come back as 65535), or nothing when it reads back as written
// or is no number a word takes (the driver says why then).
std::optional<std::string> tag_word_write_refusal(std::string_view data_type, const Json& value);

}  // namespace velquor
