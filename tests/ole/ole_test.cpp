// The automation layer: the value rule, arithmetic, element access, error
// texts and the class registry.

#include "ole/error.h"
#include "ole/latebound.h"
#include "ole/registry.h"
#include "ole/variant.h"

#include <gtest/gtest.h>
#include <optional>

using ole::Variant;

namespace {

// The text of the VariantError a callable raises, or nothing when it raises none.
template <class F>
std::optional<QString> errorOf(F&& f)
{
    // Only the layer's own exceptions are turned into text. Anything else passes through and fails
    // the test, so it cannot be mistaken for an expected error.
    try {
        f();
    } catch (const ole::Exception& e) {
        return e.text();
    }
    return std::nullopt;
}

// One row for the tests that end in toInt32. In the arithmetic test, value is the operand before 1
// is subtracted, and expected is the result after it.
struct IntCase {
    const char* what;
    Variant value;
    std::optional<std::int32_t> expected;  // nothing: fails with `error`
    QString error;
};

class OleTest : public ::testing::Test {};

TEST_F(OleTest, ValueRuleConvertsToInt32)
{
    // Halves go to the even neighbour, for numbers, texts and currency alike: 4.5 gives 4, 5.5
    // gives 6, "6.5" gives 6. Currency is held in ten-thousandths, so 25000 is 2.5 and gives 2,
    // while 35000 is 3.5 and gives 4. True is -1, as usual in Automation. Empty and null both
    // fail, but with different errors, and 3e9 lies above the 2147483647 that 32 bits can hold.
    const IntCase cases[] = {
        {"16-bit", Variant(std::int16_t(-7)), -7, {}},
        {"32-bit", Variant(std::int32_t(2147483647)), 2147483647, {}},
        {"half to even down", Variant(4.5), 4, {}},
        {"half to even up", Variant(5.5), 6, {}},
        {"negative half", Variant(-2.5), -2, {}},
        {"fraction", Variant(2.4), 2, {}},
        {"text", Variant("21"), 21, {}},
        {"text with fraction", Variant("6.5"), 6, {}},
        {"currency half", Variant::currency(25000), 2, {}},
        {"currency half odd", Variant::currency(35000), 4, {}},
        {"true", Variant(true), -1, {}},
        {"empty", Variant(), std::nullopt, ole::varmsg::invalidOperation()},
        {"null", Variant::null(), std::nullopt, ole::varmsg::invalidCast()},
        {"not a number", Variant("zwanzig"), std::nullopt, ole::varmsg::invalidCast()},
        {"too big", Variant(3e9), std::nullopt, ole::varmsg::overflow()},
        {"array", Variant::array({{0, 1}}), std::nullopt, ole::varmsg::invalidCast()},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t got = 0;
        const auto error = errorOf([&] { got = c.value.toInt32(); });
        if (c.expected) {
            EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
            EXPECT_EQ(got, *c.expected);
        } else {
            EXPECT_EQ(error.value_or(QStringLiteral("<none>")), c.error);
        }
    }
}

TEST_F(OleTest, ArithmeticOnReplyElements)
{
    const Variant one(std::int32_t(1));
    // The subtraction keeps the fraction, and rounding comes last: 5.5 - 1 = 4.5 gives 4, and 6.5
    // - 1 = 5.5 gives 6. Rounding first would turn both into 6 and then 5. Text counts as a number
    // here, so "21" gives 20.
    const IntCase minusOne[] = {
        {"whole", Variant(std::int32_t(1)), 0, {}},
        {"5.5", Variant(5.5), 4, {}},
        {"6.5", Variant(6.5), 6, {}},
        {"text 21", Variant("21"), 20, {}},
        {"min", Variant(std::int32_t(INT32_MIN)), std::nullopt, ole::varmsg::overflow()},
        {"empty", Variant(), std::nullopt, ole::varmsg::invalidOperation()},
        {"null stays null", Variant::null(), std::nullopt, ole::varmsg::invalidCast()},
        {"bad text", Variant("x"), std::nullopt, ole::varmsg::invalidCast()},
    };
    for (const IntCase& c : minusOne) {
        SCOPED_TRACE(c.what);
        std::int32_t got = 0;
        // Operator and conversion are both inside the callable, because the error may come from
        // either.
        const auto error = errorOf([&] { got = (c.value - one).toInt32(); });
        if (c.expected) {
            EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
            EXPECT_EQ(got, *c.expected);
        } else {
            EXPECT_EQ(error.value_or(QStringLiteral("<none>")), c.error);
        }
    }
    // No silent wrap: the sum leaves 32 bits as a number, not as INT32_MIN.
    const Variant sum = Variant(std::int32_t(INT32_MAX)) + one;
    EXPECT_EQ(sum.toDouble(), 2147483648.0);
    // Null passes through arithmetic without an error; it fails only when the result is converted
    // to a number.
    EXPECT_TRUE((Variant::null() + one).isNull());
}

TEST_F(OleTest, ElementAccessFailures)
{
    // A bound is a lower index and a count, not an upper index: {0, 3} allows 0 to 2, so at(2, 0)
    // is the last field of the only entry.
    Variant reply = Variant::array({{0, 3}, {0, 1}});
    reply.at(2, 0) = Variant(std::int32_t(9));
    EXPECT_EQ(reply.at(2, 0), Variant(std::int32_t(9)));

    // Lower bounds need not be 0: the fields here run from 1 to 3, and the single entry has index
    // 5.
    Variant shifted = Variant::array({{1, 3}, {5, 1}});
    shifted.at(1, 5) = Variant("a");
    EXPECT_EQ(shifted.at(1, 5).toText(), QStringLiteral("a"));

    // A value that is no array and an index that does not fit give different errors. Two indexes
    // on an array of one dimension count as out of range. {0, 2} ends at 1, so field 2 is beyond
    // it, and {1, 3} begins at 1, so field 0 is below it.
    const struct {
        const char* what;
        Variant value;
        int field, entry;
        QString error;
    } cases[] = {
        {"no array", Variant(std::int32_t(5)), 2, 0, ole::varmsg::notArray()},
        {"empty", Variant(), 2, 0, ole::varmsg::notArray()},
        {"one dimension", Variant::array({{0, 3}}), 2, 0, ole::varmsg::indexOutOfRange()},
        {"field beyond", Variant::array({{0, 2}, {0, 1}}), 2, 0, ole::varmsg::indexOutOfRange()},
        {"entry beyond", Variant::array({{0, 3}, {0, 1}}), 2, 1, ole::varmsg::indexOutOfRange()},
        {"below lower bound", Variant::array({{1, 3}, {0, 1}}), 0, 0, ole::varmsg::indexOutOfRange()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // c is const, so this checks reading; the writes above go through a Variant that can be
        // changed.
        EXPECT_EQ(errorOf([&] { (void)c.value.at(c.field, c.entry); }).value_or(QStringLiteral("<none>")), c.error);
    }
}

// Arrays are equal when shape, lower bounds and elements all agree; the same
// elements in the same order under another shape are another value.
TEST_F(OleTest, ArrayEqualityComparesShapeAndBounds)
{
    // Elements 1..n in index order, so equal flat contents differ only in shape.
    const auto filled = [](const std::vector<ole::ArrayBound>& bounds) {
        Variant v = Variant::array(bounds);
        std::int32_t n = 0;
        if (bounds.size() == 1) {
            // One dimension takes its index as a vector, since the at with two ints addresses two
            // dimensions.
            for (int i = 0; i < bounds[0].count; ++i)
                v.at(std::vector<int>{bounds[0].lower + i}) = Variant(++n);
        } else {
            // The loops count from 0 and the lower bound is added only for the access, so shifted
            // arrays get the same numbers in the same order. In a 2x3 array element (1, 2) is the
            // sixth and gets 6.
            for (int i = 0; i < bounds[0].count; ++i)
                for (int j = 0; j < bounds[1].count; ++j)
                    v.at(bounds[0].lower + i, bounds[1].lower + j) = Variant(++n);
        }
        return v;
    };
    const Variant base = filled({{0, 2}, {0, 3}});
    Variant changed = base;
    // Must write to changed alone. If the copy still shared its elements with base, the two would
    // compare equal and base would hold 99.
    changed.at(1, 2) = Variant(std::int32_t(99));

    const struct {
        const char* what;
        Variant other;
        bool equal;
    } cases[] = {
        {"a copy", base, true},
        {"built anew", filled({{0, 2}, {0, 3}}), true},
        {"one element changed", changed, false},
        {"3x2", filled({{0, 3}, {0, 2}}), false},
        {"1x6", filled({{0, 1}, {0, 6}}), false},
        {"one dimension of six", filled({{0, 6}}), false},
        {"first lower bound 1", filled({{1, 2}, {0, 3}}), false},
        {"second lower bound 1", filled({{0, 2}, {1, 3}}), false},
        {"no array", Variant(std::int32_t(1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Asked both ways round, because the two sides may take different paths, as when only one
        // of them is an array.
        EXPECT_EQ(base == c.other, c.equal);
        EXPECT_EQ(c.other == base, c.equal);
    }
    // The copy written to is detached; the original keeps its value.
    EXPECT_EQ(base.at(1, 2), Variant(std::int32_t(6)));
}

TEST_F(OleTest, ErrorTexts)
{
    // Blanks, line ends and full stops are cut from the end of a description, but an exclamation
    // mark stays. " .. " has nothing left after that and is treated like no description: the text
    // then comes from the code. A code without a text is shown as eight hexadecimal digits, filled
    // up with zeros, so 0x2A becomes 0000002A.
    const struct {
        ole::HResult code;
        QString description;
        QString expected;
    } cases[] = {
        {ole::hr::Fail, QStringLiteral("Brick antwortet nicht. \r\n"), QStringLiteral("Brick antwortet nicht")},
        {ole::hr::Fail, QStringLiteral("Fehler!"), QStringLiteral("Fehler!")},
        {ole::hr::ClassNotRegistered, {}, QStringLiteral("Klasse nicht registriert")},
        {ole::hr::UnknownName, {}, QStringLiteral("Unbekannter Name")},
        {ole::hr::UnknownName, QStringLiteral(" .. "), QStringLiteral("Unbekannter Name")},
        {0x80041234, {}, QStringLiteral("OLE-Fehler 80041234")},
        {0x0000002A, {}, QStringLiteral("OLE-Fehler 0000002A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(ole::OleError(c.code, c.description).text(), c.expected);
    }
}

// The smallest object that can be called by name: it knows "Ping" in any case and refuses other
// names.
class Dummy : public ole::Dispatch {
public:
    ole::DispId idOfName(const QString& name, ole::Lcid) override
    {
        if (name.compare(QStringLiteral("Ping"), Qt::CaseInsensitive) == 0)
            return 7;
        throw ole::OleError(ole::hr::UnknownName);
    }
    // Hands back the id it was called with, so a result of 7 proves that the id found by idOfName
    // reached invoke.
    Variant invoke(ole::DispId id, ole::InvokeKind, const ole::Args&, ole::Lcid) override { return Variant(std::int32_t(id)); }
};

TEST_F(OleTest, RegistryCreatesByClassIdAndProgId)
{
    const QUuid clsid(QStringLiteral("{0D9E1C55-7A31-4C0E-9E55-3C7C2F1B0A01}"));
    auto object = std::make_shared<Dummy>();
    // The factory returns the same object on each call, which lets the checks below compare
    // pointers. The registration outlives this scope, so the test has to take it back itself.
    ole::registerClass(clsid, QStringLiteral("Quorvel.Dummy"), [object] { return object; });

    EXPECT_EQ(ole::createObject(clsid), object);
    // The ProgID is found whatever its case.
    EXPECT_EQ(ole::createObject(QStringLiteral("quorvel.dummy")), object);
    const Variant v(ole::createObject(QStringLiteral("Quorvel.Dummy")));
    EXPECT_EQ(ole::get(v, QStringLiteral("ping")).toInt32(), 7);
    EXPECT_EQ(errorOf([&] { ole::get(v, QStringLiteral("Pong")); }), QStringLiteral("Unbekannter Name"));
    // Late binding on a value that holds no object fails before a name is looked up, hence not
    // with "Unbekannter Name".
    EXPECT_EQ(errorOf([&] { ole::get(Variant(std::int32_t(0)), QStringLiteral("Ping")); }),
              ole::varmsg::invalidOperation());

    // Takes away the ProgID along with the class id. The two lookups then fail with different
    // texts: an unknown class id is not registered, an unknown ProgID is an invalid class string.
    ole::unregisterClass(clsid);
    EXPECT_EQ(errorOf([&] { ole::createObject(clsid); }), QStringLiteral("Klasse nicht registriert"));
    EXPECT_EQ(errorOf([&] { ole::createObject(QStringLiteral("Quorvel.Dummy")); }),
              QStringLiteral("Ungültige Klassenzeichenfolge"));
}

}  // namespace
