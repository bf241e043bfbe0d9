// The runtime value: kinds, sharing, Python's truth, rendering, comparison and arithmetic rules.
#include "logic/st/st_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "logic/st/stdlib_blocks.h"

namespace velquor::logic {
namespace {

TEST(StValueTest, ScalarsAreInlineAndKeepTheirKind) {
    EXPECT_EQ(StValue().kind(), StValue::Kind::None);
    EXPECT_EQ(StValue(true).kind(), StValue::Kind::Bool);
    EXPECT_EQ(StValue(7).kind(), StValue::Kind::Int);
    // A one shifted by 40 bits doesn't fit in 32, so this fails if the integer is narrowed
    // anywhere on its way in or out.
    EXPECT_EQ(StValue(std::int64_t{1} << 40).as_int(), std::int64_t{1} << 40);
    EXPECT_EQ(StValue(2.0).kind(), StValue::Kind::Real);
    EXPECT_EQ(StValue("x").kind(), StValue::Kind::Text);
    EXPECT_EQ(StValue(std::string()).as_text(), "");
    // identical() takes the kind into account, unlike py_eq, which treats true and 1.0 as equal
    // further down.
    EXPECT_FALSE(StValue(1).identical(StValue(true)));
}

// The second argument of make_array is the lower bound, here 3. It does not shift the elements
// vector, whose index still starts at 0, so elements[1] is the second element whatever the bound.
TEST(StValueTest, HeapValuesAreSharedByCopiesAndSeparatedByDeepCopy) {
    const StValue a(make_array({StValue(make_struct({{"X", 1}})), 2}, 3));
    const StValue alias = a;
    // The alias is const and the write still goes through. Const covers the holder, not the shared
    // object behind it.
    alias.as_array().elements[1] = 20;
    EXPECT_EQ(repr(a), "[{'X': 1}, 20]");  // one array, two holders
    EXPECT_EQ(a.as_array().ref_count(), 2u);

    // The structure inside the array must be cloned too. A copy of the outer array alone would let
    // X := 5 show up in a.
    const StValue copy = deep_copy(a);
    copy.as_array().elements[0].as_struct().set("X", 5);
    EXPECT_EQ(repr(a), "[{'X': 1}, 20]");
    EXPECT_EQ(repr(copy), "[{'X': 5}, 20]");
    EXPECT_EQ(copy.as_array().lower, 3);

    const StValue timer(make_fb("TON"));
    const StValue holder(make_struct({{"T", timer}}));
    const StValue holder_copy = deep_copy(holder);
    EXPECT_NE(&holder_copy.as_struct().find("T")->as_fb(), &timer.as_fb());  // instances are cloned
    EXPECT_EQ(holder_copy.as_struct().find("T")->as_fb().type_name(), "TON");
}

// One layout stands for one list of names in one order, however the structures were made, and
// a member added gives another; the values never change it.
TEST(StValueTest, StructuresOfTheSameNamesInTheSameOrderShareOneLayout) {
    // The same names get values of different kinds here, an integer against a text and a real
    // against none, so a layout can't depend on the kinds of the values.
    const Ref<StructValue> a = make_struct({{"X", 1}, {"Y", 2.5}});
    const Ref<StructValue> b = make_struct({{"X", StValue("text")}, {"Y", StValue()}});
    EXPECT_EQ(a->layout(), b->layout());
    EXPECT_EQ(a->layout()->size(), 2u);
    EXPECT_EQ(deep_copy(StValue(a)).as_struct().layout(), a->layout());
    // Replacing the values, copying the structure and deep copying it keep the layout pointer
    // itself, so callers may compare pointers instead of names.
    EXPECT_EQ(a->with_values({7, 8})->layout(), a->layout());
    EXPECT_EQ(StructValue(*a).layout(), a->layout());
    // layout_field gives the address of the place where the structure keeps its layout pointer,
    // hence the extra dereference.
    EXPECT_EQ(*a->layout_field(), a->layout());
    a->value_at(0) = StValue("another kind");
    a->set("Y", 4);
    EXPECT_EQ(a->layout(), b->layout());

    // Near misses that must not share the layout of X, Y: another order, a shorter list, a longer
    // one and another letter case. The last pair, "XY" and "", joins to the same characters as "X"
    // and "Y", so names run together without a mark between them would not tell the two lists
    // apart.
    for (const std::vector<StructValue::Member>& other :
         {std::vector<StructValue::Member>{{"Y", 1}, {"X", 2}}, {{"X", 1}}, {{"X", 1}, {"Y", 2}, {"Z", 3}}, {{"x", 1}, {"Y", 2}},
          {{"XY", 1}, {"", 2}}}) {
        const Ref<StructValue> o = make_struct(other);
        EXPECT_NE(o->layout(), a->layout()) << repr(StValue(o));
        EXPECT_EQ(o->layout()->size(), other.size());
    }
    // A structure without members has a null layout, so code that follows the pointer must allow
    // for that.
    EXPECT_EQ(make_struct()->layout(), nullptr);

    // A member added at the end: the layout of the longer list of names.
    const Ref<StructValue> grown = make_struct({{"X", 1}});
    // Kept only to compare addresses. It must not be followed after the set below, because grown
    // then no longer holds this layout.
    const StructLayout* before = grown->layout();
    grown->set("Y", 2);
    EXPECT_NE(grown->layout(), before);
    EXPECT_EQ(grown->layout(), a->layout());
}

// The names live in the layout, shared by every structure of them, and the values in the
// structure: growing one structure, or a copy of it, must leave the others' names and values
// alone, and every lookup must still pair each name with its own value.
TEST(StValueTest, StructuresSharingALayoutKeepTheirOwnNamesAndValues) {
    // Walks the members in order and writes each name with its value, so a name paired with the
    // wrong value or a changed order shows in one string.
    const auto listing = [](const StructValue& s) {
        std::string out;
        for (const auto& [name, value] : s) out += name + "=" + repr(value) + ";";
        return out;
    };
    const Ref<StructValue> original = make_struct({{"Kp", 1.5}, {"Ki", 2}, {"Out", StValue("x")}});
    const Ref<StructValue> sibling = make_struct({{"Kp", 0.0}, {"Ki", 0}, {"Out", StValue()}});
    StructValue copy(*original);
    const StValue deep = deep_copy(StValue(original));
    // with_values takes new values in member order and returns a new structure; the original keeps
    // its own.
    const Ref<StructValue> renewed = original->with_values({7, 8, 9});
    ASSERT_EQ(copy.layout(), original->layout());

    // The two sets take different paths. Extra is a new name and moves the copy to a longer
    // layout, while Ki exists and is overwritten in place. The copy and the deep copy then grow by
    // different names, so they must end on different layouts.
    copy.set("Extra", 4);
    copy.set("Ki", 20);
    deep.as_struct().set("Other", true);
    EXPECT_EQ(listing(copy), "Kp=1.5;Ki=20;Out='x';Extra=4;");
    EXPECT_EQ(listing(deep.as_struct()), "Kp=1.5;Ki=2;Out='x';Other=True;");
    EXPECT_EQ(listing(*original), "Kp=1.5;Ki=2;Out='x';");
    EXPECT_EQ(listing(*sibling), "Kp=0.0;Ki=0;Out=None;");
    EXPECT_EQ(listing(*renewed), "Kp=7;Ki=8;Out=9;");
    EXPECT_EQ(original->layout(), sibling->layout());
    EXPECT_EQ(renewed->layout(), original->layout());
    EXPECT_NE(copy.layout(), deep.as_struct().layout());
    EXPECT_EQ(original->size(), 3u);
    EXPECT_EQ(original->find("Extra"), nullptr);
    EXPECT_FALSE(sibling->contains("Other"));

    // Lookups after growing: old members where they were, the new one at the end.
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy.layout()->size(), 4u);
    // A lookup by name must give the very slot that the index gives, so addresses are compared and
    // not just equal values.
    for (std::size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(copy.find(copy.name_at(i)), &copy.value_at(i)) << i;
        EXPECT_EQ(copy.layout()->name(i), copy.name_at(i));
    }
    EXPECT_EQ(copy.get("Extra").as_int(), 4);
    EXPECT_EQ(copy.get("extra", StValue(-1)).as_int(), -1);  // names compare exactly
    // copy lives on the stack and a Ref manages a counted heap object, so a new structure is made
    // from it to be rendered.
    EXPECT_EQ(repr(StValue(Ref<StructValue>(new StructValue(copy)))), "{'Kp': 1.5, 'Ki': 20, 'Out': 'x', 'Extra': 4}");
    EXPECT_EQ(to_json(deep).dump(), R"({"Kp":1.5,"Ki":2,"Out":"x","Other":true})");

    // Two structures growing alike end on one layout again; a structure with no members grows too.
    StructValue twin(*original);
    twin.set("Extra", 0);
    EXPECT_EQ(twin.layout(), copy.layout());
    // Iteration and lookup must work on the null layout of an empty structure. The empty string is
    // an ordinary member name, so it is not found at first and can be added afterwards.
    const Ref<StructValue> none = make_struct();
    EXPECT_EQ(none->begin(), none->end());
    EXPECT_EQ(none->find(""), nullptr);
    none->set("", 1);
    EXPECT_EQ(listing(*none), "=1;");
    EXPECT_EQ(none->layout(), make_struct({{"", 5}})->layout());
}

// Layouts go when their last structure does and are made again on the next; structures made and
// freed on several threads at once keep theirs right.
TEST(StValueTest, LayoutsOutliveNoStructureAndServeEveryThread) {
    {
        const Ref<StructValue> only = make_struct({{"OnlyHereA", 1}, {"OnlyHereB", 2}});
        const Ref<StructValue> again = make_struct({{"OnlyHereA", 3}, {"OnlyHereB", 4}});
        EXPECT_EQ(only->layout(), again->layout());
    }
    // Both holders of this layout went out of scope with the block above, so this structure must
    // get a usable one and not a pointer left over from the first.
    const Ref<StructValue> later = make_struct({{"OnlyHereA", 1}, {"OnlyHereB", 2}});
    EXPECT_EQ(later->layout()->size(), 2u);

    // The layout of "Shared" alone is used by all four threads, so one thread may drop its last
    // holder just as another asks for it. The layout with "Mine" and the thread number belongs to
    // one thread, which makes and frees it in every round.
    std::vector<std::thread> threads;
    // Atomic because all four threads may add to it.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20000; ++k) {
                const Ref<StructValue> s = make_struct({{"Shared", k}, {"Mine" + std::to_string(t), k}});
                const Ref<StructValue> common = make_struct({{"Shared", t}});
                const Ref<StructValue> copy = s->with_values({1, 2});
                if (copy->layout() != s->layout() || s->layout()->size() != 2 || common->layout()->size() != 1) ++wrong;
            }
        });
    // The threads refer to wrong, so they must have ended before it is read and before it goes out
    // of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Follows one array by its count: 1 with keep, 2 while v holds it too, 1 again after v. Moves hand
// the reference on without raising the count, so it is still 1 when target ends up with it.
TEST(StValueTest, ReleasingTheLastHolderFreesTheObject) {
    Ref<ArrayValue> keep = make_array({1});
    {
        const StValue v(keep);
        EXPECT_EQ(keep->ref_count(), 2u);
    }
    EXPECT_EQ(keep->ref_count(), 1u);
    StValue moved(std::move(keep));
    StValue target;
    target = std::move(moved);
    EXPECT_TRUE(moved.is_none());  // NOLINT: moved-from is defined as no value
    EXPECT_EQ(target.as_array().ref_count(), 1u);
    // The count is 1 here, so an assignment that released the old value before taking the new one
    // would free the array it is about to keep.
    target = target;  // self-assignment keeps it
    EXPECT_EQ(target.as_array().elements.size(), 1u);
}

TEST(StValueTest, TruthFollowsPython) {
    // Zero of either sign, the empty text and the empty containers are false.
    for (const StValue& v : {StValue(), StValue(false), StValue(0), StValue(0.0), StValue(-0.0), StValue(""),
                             StValue(make_array({})), StValue(make_struct())})
        EXPECT_FALSE(truthy(v)) << repr(v);
    // NaN is true because it is not equal to zero. The text "0" is true because it isn't empty,
    // and an array or structure counts by having members, not by their values. A block instance is
    // true as well.
    for (const StValue& v : {StValue(true), StValue(-1), StValue(std::nan("")), StValue("0"),
                             StValue(make_array({0})), StValue(make_struct({{"A", 0}})), StValue(make_fb("TON"))})
        EXPECT_TRUE(truthy(v)) << repr(v);
}

TEST(StValueTest, ReprMatchesPython) {
    struct Row {
        StValue v;
        const char* expected;
    };
    // A text goes in single quotes unless it holds a single quote and no double one; with both,
    // the single quote is escaped. Printable characters such as é stay as they are, while control
    // characters, odd spaces and private-use characters are escaped. A byte that isn't valid UTF-8
    // is shown by its value, as \xff.
    for (const Row& row : {
             Row{StValue(), "None"},
             Row{true, "True"},
             Row{-12, "-12"},
             Row{2.0, "2.0"},
             Row{0.1, "0.1"},
             Row{1e16, "1e+16"},
             Row{1e-5, "1e-05"},
             Row{-0.0, "-0.0"},
             Row{std::numeric_limits<double>::infinity(), "inf"},
             Row{std::nan(""), "nan"},
             Row{"it's", "\"it's\""},
             Row{"say \"hi\" it's", "'say \"hi\" it\\'s'"},
             Row{"a\\b\n\t\r\x01\x7f", "'a\\\\b\\n\\t\\r\\x01\\x7f'"},
             Row{"caf\u00e9 \U0001F600", "'caf\u00e9 \U0001F600'"},
             Row{"\u00a0\u2028\u200b\ue000", "'\\xa0\\u2028\\u200b\\ue000'"},
             Row{"bad\xff", "'bad\\xff'"},
             Row{StValue(make_array({1, "a", 2.5})), "[1, 'a', 2.5]"},
             Row{StValue(make_struct({{"Id", 1}, {"Sub", StValue(make_struct())}})), "{'Id': 1, 'Sub': {}}"},
             Row{StValue(make_fb("CTU")), "<CTU instance>"},
         }) {
        EXPECT_EQ(repr(row.v), row.expected);
    }
    // str() differs from repr() for a text, which it gives without quotes; numbers look the same
    // in both.
    EXPECT_EQ(str(StValue("plain")), "plain");
    EXPECT_EQ(str(StValue(3.0)), "3.0");
}

TEST(StValueTest, ComparisonsAreExactAcrossIntegersAndReals) {
    // This is 9007199254740993, which a double can't hold. Converted to a real it would round to
    // 9007199254740992, and the two comparisons below would find the sides equal.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    EXPECT_TRUE(py_gt(StValue(big), StValue(9007199254740992.0)));
    EXPECT_FALSE(py_eq(StValue(big), StValue(9007199254740992.0)));
    EXPECT_TRUE(py_eq(StValue(true), StValue(1.0)));
    // 9.3e18 lies above the largest 64-bit integer, about 9.22e18, so the real can't be converted
    // to an integer for the comparison. The next line does the same below the smallest one.
    EXPECT_TRUE(py_lt(StValue(std::numeric_limits<std::int64_t>::max()), StValue(9.3e18)));
    EXPECT_TRUE(py_gt(StValue(std::numeric_limits<std::int64_t>::min()), StValue(-1e19)));
    EXPECT_TRUE(py_le(StValue(-3), StValue(-2.5)));
    // Every comparison tried with NaN is false, even with itself, so !(a < b) can't stand in for a
    // >= b.
    const StValue nan(std::nan(""));
    EXPECT_FALSE(py_lt(nan, StValue(1)));
    EXPECT_FALSE(py_ge(nan, StValue(1)));
    EXPECT_FALSE(py_eq(nan, nan));
    EXPECT_TRUE(py_lt(StValue("B"), StValue("a")));   // by code points
    EXPECT_TRUE(py_lt(StValue("ab"), StValue("abc")));
    // The first UTF-8 byte of é is 0xC3. Compared as signed char it would be negative and sort
    // before z, so bytes must be compared as unsigned.
    EXPECT_TRUE(py_lt(StValue("z"), StValue("\u00e9")));
    EXPECT_FALSE(py_eq(StValue("1"), StValue(1)));
    // Arrays compare element by element under the same rules, so 1 equals 1.0 inside them too.
    EXPECT_TRUE(py_eq(StValue(make_array({1, 2})), StValue(make_array({1.0, 2}))));
    EXPECT_FALSE(py_eq(StValue(make_struct({{"A", 1}})), StValue(make_struct({{"B", 1}}))));
    // Equality between a text and a number is simply false, but ordering them throws. The message
    // names the operator that was used and the Python types in the order of the operands.
    try {
        py_ge(StValue("abc"), StValue(1));
        ADD_FAILURE() << "ordered a text and a number";
    } catch (const StTypeError& e) {
        EXPECT_STREQ(e.what(), "'>=' not supported between instances of 'str' and 'int'");
    }
    EXPECT_THROW(py_lt(StValue(), StValue()), StTypeError);
}

TEST(StValueTest, ArithmeticKeepsIntegersExactAndRefusesOverflow) {
    EXPECT_EQ(repr(py_add(StValue(2), StValue(3))), "5");
    // Booleans count as integers in arithmetic, so the result is the integer 2 and not True.
    EXPECT_EQ(repr(py_add(StValue(true), StValue(true))), "2");
    EXPECT_EQ(repr(py_sub(StValue(2), StValue(0.5))), "1.5");
    // Integers are 64 bits wide here. A result outside that range throws instead of wrapping round
    // or turning into a real.
    EXPECT_THROW(py_add(StValue(std::numeric_limits<std::int64_t>::max()), StValue(1)), StValueError);
    EXPECT_THROW(py_sub(StValue(std::numeric_limits<std::int64_t>::min()), StValue(1)), StValueError);
    try {
        py_sub(StValue(1), StValue("x"));
        ADD_FAILURE();
    } catch (const StTypeError& e) {
        EXPECT_STREQ(e.what(), "unsupported operand type(s) for -: 'int' and 'str'");
    }
}

TEST(StValueTest, ConversionsFollowIntAndFloat) {
    // Conversion cuts towards zero: -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(to_int(StValue(-2.9)), -2);
    EXPECT_EQ(to_int(StValue(" +12 ")), 12);
    EXPECT_EQ(to_int(StValue(true)), 1);
    EXPECT_EQ(to_real(StValue("\u00a0" "1.5e1 ")), 15.0);
    EXPECT_FALSE(parse_real_text("\x1c" "1"));  // 0x1C is white space to strip() but not to float()
    // Python's int() accepts underscores between digits; this parser does not.
    EXPECT_FALSE(parse_int_text("1_000"));
    try {
        to_int(StValue("99999999999999999999"));
        ADD_FAILURE();
    } catch (const StValueError& e) {
        EXPECT_STREQ(e.what(), "integer '99999999999999999999' is out of the 64-bit range");
    }
    EXPECT_THROW(to_int(StValue(9.3e18)), StValueError);
    // -2^63 is exactly a double and still fits, so the lower limit is inclusive.
    EXPECT_EQ(to_int(StValue(-9223372036854775808.0)), std::numeric_limits<std::int64_t>::min());
    // The edges of 64 bits, and the reals of no integer, with the texts they fail with.
    EXPECT_EQ(to_int(StValue(9223372036854774784.0)), 9223372036854774784);
    EXPECT_EQ(to_int(StValue(-0.99)), 0);
    // The first two are the nearest doubles outside the range: 2^63 itself, one above the largest
    // integer, and -2^63 - 2048, as doubles of that size lie 2048 apart. NaN and the infinities
    // have texts of their own, and the one for infinity leaves out the sign.
    for (const auto& [real, text] : std::vector<std::pair<double, const char*>>{
             {9223372036854775808.0, "cannot convert float 9.223372036854776e+18 to a 64-bit integer"},
             {-9223372036854777856.0, "cannot convert float -9.223372036854778e+18 to a 64-bit integer"},
             {std::numeric_limits<double>::quiet_NaN(), "cannot convert float NaN to integer"},
             {-std::numeric_limits<double>::infinity(), "cannot convert float infinity to integer"}}) {
        try {
            to_int(StValue(real));
            ADD_FAILURE() << text;
        } catch (const StValueError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    // A value of the wrong kind throws StTypeError, while a number or text that can't be converted
    // throws StValueError.
    EXPECT_THROW(to_real(StValue(make_array({}))), StTypeError);
}

TEST(StValueTest, JsonAtTheBoundaries) {
    const Json j = Json::parse(R"({"a": 1, "b": [true, 2.5, "x", null], "c": {}})");
    const StValue v = from_json(j);
    EXPECT_EQ(repr(v), "{'a': 1, 'b': [True, 2.5, 'x', None], 'c': {}}");
    EXPECT_EQ(to_json(v), j);
    // JSON can carry unsigned numbers beyond the signed 64-bit range. They are refused on the way
    // in, since they would turn negative if cast.
    EXPECT_THROW(from_json(Json(std::numeric_limits<std::uint64_t>::max())), StValueError);
    // repr() shows an instance only by its type, but JSON lists its members, including internal
    // state such as _prev.
    const Json timer = to_json(StValue(make_fb("R_TRIG")));
    EXPECT_EQ(timer.dump(), R"({"Q":false,"_prev":false})");
}

TEST(StValueTest, TextsCountCodePoints) {
    // Six code points in 12 bytes: lengths 1, 2, 3 and 4, then a stray byte that counts as one,
    // then b. The literal is split before b because b is a hex digit and would be read as part of
    // the \xff escape.
    const std::string s = "a\u00e9\u20ac\U0001F600\xff" "b";
    EXPECT_EQ(utf8_length(s), 6u);
    // The window runs from the first index up to but not including the second: 1 to 4 takes é, €
    // and the emoji. An end past the text is cut to its length, and a start after the end gives an
    // empty text.
    EXPECT_EQ(utf8_window(s, 1, 4), "\u00e9\u20ac\U0001F600");
    EXPECT_EQ(utf8_window(s, 4, 99), "\xff" "b");
    EXPECT_EQ(utf8_window(s, 3, 2), "");
    const std::string ascii(1000, 'x');
    // The first 1001 code points are 1000 bytes of x and the two bytes of é, so the offset is
    // 1002.
    EXPECT_EQ(utf8_offset(ascii + "\u00e9" + ascii, 1001), 1002u);
    EXPECT_EQ(utf8_length("\xE0\x80\x80"), 3u);      // overlong: three stray bytes
    EXPECT_EQ(utf8_length("\xED\xA0\x80"), 3u);      // a surrogate is not valid UTF-8
    std::string out;
    utf8_append(out, 0x1F600);
    EXPECT_EQ(out, "\U0001F600");
    EXPECT_EQ(strip_py_whitespace("\u3000\t x y\u2029\n"), "x y");
    EXPECT_EQ(strip_py_whitespace("\x85" "x"), "\x85" "x");  // a stray byte, not NEL
    // Here U+0085 is properly encoded as two bytes and counts as white space, unlike the lone 0x85
    // byte in the line above.
    EXPECT_EQ(strip_py_whitespace("\u0085x\x1f"), "x");
}

}  // namespace
}  // namespace velquor::logic
