/*
 * Implements the automation value: a kind tag with payload members, and the conversions,
 * arithmetic, array access and comparison that switch on the tag. Integers, Bool and scaled
 * Currency share m_int; R8 and Date share m_double. Arithmetic reduces both operands through
 * numberOf() and then picks an integer or a double result. Copies of an array variant share its
 * contents until the non-const at() is called on one of them. Failures are thrown as VariantError
 * through fail().
 */
#include "variant.h"

#include "dispatch.h"
#include "error.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ole {

namespace {



[[noreturn]] void fail(const QString& text) { throw VariantError(text); }


// Reads a text as a number: the user's locale first, then the neutral form,
// so "5,5" in a German session and "5.5" anywhere both read as five and a half.
bool parseNumber(const QString& raw, double& out)
{
    // The order matters for a text both forms accept: in a German session "1.234" is taken with
    // the point as group separator and gives 1234.
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return false;
    bool ok = false;
    out = QLocale::system().toDouble(text, &ok);
    if (!ok)
        out = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(out);
}

std::int32_t roundToInt32(double d)
{
    if (!std::isfinite(d))
        fail(varmsg::overflow());
    const double r = std::nearbyint(d);  // default rounding mode: half to even
    // Tested after rounding and before the cast, which is undefined for a value out of range:
    // 2147483647.4 rounds to 2147483647 and passes, 2147483647.5 rounds to 2147483648 and
    // overflows.
    if (r < double(std::numeric_limits<std::int32_t>::min()) || r > double(std::numeric_limits<std::int32_t>::max()))
        fail(varmsg::overflow());
    return static_cast<std::int32_t>(r);
}

Variant fromInt64(std::int64_t v)
{
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return Variant(static_cast<std::int32_t>(v));
    return Variant(static_cast<double>(v));  // exact: never a silent wrap
}

// The numeric side of an operand: integral kinds as integers, the rest as doubles.
struct Number {
    bool integral = false;
    std::int64_t i = 0;
    double d = 0;
};

Number numberOf(const Variant& v)
{
    Number n;
    switch (v.type()) {
    // True counts as -1 although it is stored as 1, so True + True gives -2.
    case VarType::Bool: n.integral = true; n.i = v.boolValue() ? -1 : 0; break;
    case VarType::I2:
    case VarType::I4: n.integral = true; n.i = v.intValue(); break;
    case VarType::R8:
    case VarType::Date: n.d = v.doubleValue(); break;
    case VarType::Currency: n.d = double(v.intValue()) / 10000.0; break;
    case VarType::Text:
        // A text is never integral, even "5", so "5" + 3 gives the double 8.
        if (!parseNumber(v.textValue(), n.d))
            fail(varmsg::invalidCast());
        break;
    case VarType::Empty:
    case VarType::Object:
    case VarType::Array:
    case VarType::Null:
        fail(varmsg::invalidOperation());
    }
    return n;
}

Variant arithmetic(const Variant& a, const Variant& b, int sign)
{
    // With Null on one side the other operand is checked by kind but not converted: Null + "abc"
    // is Null, while 1 + "abc" fails as an invalid cast.
    if (a.isNull() || b.isNull()) {
        if (a.isEmpty() || b.isEmpty() || a.isArray() || b.isArray() || a.isObject() || b.isObject())
            fail(varmsg::invalidOperation());
        return Variant::null();
    }
    const Number x = numberOf(a);
    const Number y = numberOf(b);
    if (x.integral && y.integral)
        return fromInt64(x.i + sign * y.i);
    const double dx = x.integral ? double(x.i) : x.d;
    const double dy = y.integral ? double(y.i) : y.d;
    return Variant(dx + sign * dy);
}

}  // namespace

Variant::Variant(bool b) : m_type(VarType::Bool), m_int(b ? 1 : 0) {}
Variant::Variant(std::int16_t i) : m_type(VarType::I2), m_int(i) {}
Variant::Variant(std::int32_t i) : m_type(VarType::I4), m_int(i) {}
Variant::Variant(double d) : m_type(VarType::R8), m_double(d) {}
Variant::Variant(const QString& s) : m_type(VarType::Text), m_text(s) {}
// Without this overload a string literal would pick the bool constructor, as pointer to bool is a
// built-in conversion and beats the one to QString.
Variant::Variant(const char* s) : m_type(VarType::Text), m_text(QString::fromUtf8(s)) {}
// A null pointer makes an Empty variant. m_type is declared before m_object, so it tests the
// pointer before that is moved away.
Variant::Variant(std::shared_ptr<Dispatch> object)
    : m_type(object ? VarType::Object : VarType::Empty), m_object(std::move(object))
{
}

Variant Variant::null()
{
    Variant v;
    v.m_type = VarType::Null;
    return v;
}

Variant Variant::currency(std::int64_t scaled)
{
    Variant v;
    v.m_type = VarType::Currency;
    v.m_int = scaled;
    return v;
}

Variant Variant::date(double days)
{
    Variant v;
    v.m_type = VarType::Date;
    v.m_double = days;
    return v;
}

Variant Variant::array(const std::vector<ArrayBound>& bounds)
{
    Variant v;
    v.m_type = VarType::Array;
    v.m_array = std::make_shared<ArrayData>();
    v.m_array->bounds = bounds;
    qsizetype total = bounds.empty() ? 0 : 1;
    // The element count is the product of the dimensions: counts 2 and 3 give 6. A count of zero
    // or below in one dimension leaves the array without elements, and so does an empty bounds
    // list.
    for (const ArrayBound& b : bounds)
        total *= std::max(0, b.count);
    v.m_array->elements.resize(total);
    return v;
}

int Variant::dimensions() const { return m_array ? int(m_array->bounds.size()) : 0; }

const std::vector<ArrayBound>& Variant::bounds() const
{
    if (m_type != VarType::Array)
        fail(varmsg::notArray());
    return m_array->bounds;
}

qsizetype Variant::flatIndex(const std::vector<int>& index) const
{
    if (m_type != VarType::Array)
        fail(varmsg::notArray());
    const auto& bounds = m_array->bounds;
    if (index.size() != bounds.size())
        fail(varmsg::indexOutOfRange());
    // Row-major over the given dimensions; the layout is private to us.
    qsizetype flat = 0;
    // With bounds {0, 2} and {1, 3}, index [1, 3] gives rel 1 and then 2, so flat is 1 and then 1
    // * 3 + 2 = 5. Each dimension is tested on its own, because [0, 4] would otherwise land on the
    // first element of the next row.
    for (size_t d = 0; d < bounds.size(); ++d) {
        const int rel = index[d] - bounds[d].lower;
        if (rel < 0 || rel >= bounds[d].count)
            fail(varmsg::indexOutOfRange());
        flat = flat * bounds[d].count + rel;
    }
    return flat;
}

const Variant& Variant::at(const std::vector<int>& index) const
{
    // The index is checked first: a value that is no array has no elements.
    const qsizetype flat = flatIndex(index);
    return m_array->elements[flat];
}

Variant& Variant::at(const std::vector<int>& index)
{
    const qsizetype flat = flatIndex(index);
    // Detach before handing out a writable reference, or a write would show in the other copies.
    // Use the reference before copying the variant again: a later write through it would reach
    // that copy too.
    if (m_array.use_count() > 1)
        m_array = std::make_shared<ArrayData>(*m_array);
    return m_array->elements[flat];
}

Variant Variant::operator+(const Variant& rhs) const { return arithmetic(*this, rhs, +1); }
Variant Variant::operator-(const Variant& rhs) const { return arithmetic(*this, rhs, -1); }

std::int32_t Variant::toInt32() const
{
    switch (m_type) {
    case VarType::Empty: fail(varmsg::invalidOperation());
    case VarType::Null: fail(varmsg::invalidCast());
    case VarType::Bool: return m_int ? -1 : 0;
    case VarType::I2:
    case VarType::I4: return static_cast<std::int32_t>(m_int);
    case VarType::R8:
    case VarType::Date: return roundToInt32(m_double);
    case VarType::Currency: {
        // Exact half-to-even on the fixed-point amount.
        std::int64_t q = m_int / 10000;
        const std::int64_t r = m_int % 10000;
        // Division truncates toward zero and r has the sign of the amount, so both signs need a
        // case. 25000 (2.5) has an even q and stays 2, 35000 (3.5) becomes 4 and -35000 becomes
        // -4.
        if (r > 5000 || (r == 5000 && (q & 1)))
            ++q;
        else if (r < -5000 || (r == -5000 && (q & 1)))
            --q;
        if (q < std::numeric_limits<std::int32_t>::min() || q > std::numeric_limits<std::int32_t>::max())
            fail(varmsg::overflow());
        return static_cast<std::int32_t>(q);
    }
    case VarType::Text: {
        double d = 0;
        if (!parseNumber(m_text, d))
            fail(varmsg::invalidCast());
        return roundToInt32(d);
    }
    case VarType::Object:
    case VarType::Array: fail(varmsg::invalidCast());
    }
    fail(varmsg::invalidCast());
}

double Variant::toDouble() const
{
    switch (m_type) {
    case VarType::Empty: return 0;
    case VarType::Text: {
        double d = 0;
        if (!parseNumber(m_text, d))
            fail(varmsg::invalidCast());
        return d;
    }
    case VarType::Null:
    case VarType::Object:
    case VarType::Array: fail(varmsg::invalidCast());
    default: {
        const Number n = numberOf(*this);
        return n.integral ? double(n.i) : n.d;
    }
    }
}

bool Variant::toBool() const
{
    switch (m_type) {
    case VarType::Empty: return false;
    case VarType::Bool: return m_int != 0;
    // A text must read as a number: "0" is false, "2" is true and "Wahr" fails as an invalid cast.
    default: return toDouble() != 0;
    }
}

QString Variant::toText() const
{
    // Texts are most of what is converted, a value written for every cell
    // of an export: they go without the locale, which costs more than they.
    if (m_type == VarType::Text)
        return m_text;
    const QLocale locale = QLocale::system();
    QLocale plain = locale;
    // Numbers go out without group separators, 1234.5 as "1234,5" in a German session; dates use
    // the unchanged locale.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    switch (m_type) {
    case VarType::Empty: return {};
    case VarType::Null:
    case VarType::Object:
    case VarType::Array: fail(varmsg::invalidCast());
    case VarType::Bool: return m_int ? QStringLiteral("Wahr") : QStringLiteral("Falsch");
    case VarType::I2:
    case VarType::I4: return QString::number(m_int);
    // Either no decimals or all four: 20000 gives "2", 12500 gives "1,2500" in a German session.
    case VarType::Currency: return plain.toString(double(m_int) / 10000.0, 'f', m_int % 10000 == 0 ? 0 : 4);
    case VarType::R8: {
        if (!std::isfinite(m_double))
            fail(varmsg::invalidCast());
        // Whole values go out as plain digits with no exponent. The limit keeps the cast within
        // qint64 and the digits within what a double holds exactly.
        if (m_double == std::trunc(m_double) && std::fabs(m_double) < 1e15)
            return QString::number(static_cast<qint64>(m_double));
        return plain.toString(m_double, 'g', 15);
    }
    case VarType::Date: {
        // Rounding to milliseconds absorbs the binary error of a day fraction. 1.5 is 31 December
        // 1899, 12:00; a result at midnight is shown as a date alone.
        const qint64 msecs = qint64(std::llround(m_double * 86400000.0));
        const QDateTime dt = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(msecs);
        if (dt.time() == QTime(0, 0))
            return locale.toString(dt.date(), QLocale::ShortFormat);
        return locale.toString(dt, QLocale::ShortFormat);
    }
    case VarType::Text: return m_text;
    }
    return {};
}

bool Variant::operator==(const Variant& o) const
{
    // Kinds are not converted to compare: an I2 of 5 differs from an I4 of 5.
    if (m_type != o.m_type)
        return false;
    switch (m_type) {
    case VarType::Empty:
    case VarType::Null: return true;
    case VarType::Bool:
    case VarType::I2:
    case VarType::I4:
    case VarType::Currency: return m_int == o.m_int;
    case VarType::R8:
    case VarType::Date: return m_double == o.m_double;
    case VarType::Text: return m_text == o.m_text;
    case VarType::Object: return m_object == o.m_object;
    case VarType::Array: {
        if (m_array == o.m_array)
            return true;
        // Same elements in the flat layout are not enough: a 2x3 and a 3x2
        // array, or one shifted to other lower bounds, hold them at other indices.
        const auto& a = m_array->bounds;
        const auto& b = o.m_array->bounds;
        const auto sameBound = [](const ArrayBound& x, const ArrayBound& y) {
            return x.lower == y.lower && x.count == y.count;
        };
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameBound)
            && m_array->elements == o.m_array->elements;
    }
    }
    return false;
}

// Unlike toText() this uses no locale and has a form for objects, arrays and Null too. An I2 of 5
// is "5s" and a Currency of 12500 is "1.25c"; R8 gets 17 digits, enough to restore the value.
QString Variant::debugString() const
{
    switch (m_type) {
    case VarType::Empty: return QStringLiteral("<empty>");
    case VarType::Null: return QStringLiteral("<null>");
    case VarType::Bool: return m_int ? QStringLiteral("true") : QStringLiteral("false");
    case VarType::I2: return QStringLiteral("%1s").arg(m_int);
    case VarType::I4: return QString::number(m_int);
    case VarType::R8: return QString::number(m_double, 'g', 17);
    case VarType::Currency: return QStringLiteral("%1c").arg(double(m_int) / 10000.0);
    case VarType::Date: return QStringLiteral("date(%1)").arg(m_double);
    case VarType::Text: return QLatin1Char('"') + m_text + QLatin1Char('"');
    case VarType::Object: return QStringLiteral("<object>");
    case VarType::Array: return QStringLiteral("<array %1d>").arg(dimensions());
    }
    return {};
}

}  // namespace ole
