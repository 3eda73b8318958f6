#pragma once
// The automation value: what travels through late-bound calls and what the
// brick control answers with. Copies are values; arrays are copied on write.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace ole {

class Dispatch;

enum class VarType { Empty, Null, Bool, I2, I4, R8, Currency, Date, Text, Object, Array };

struct ArrayBound {
    int lower = 0;
    int count = 0;
};

class Variant {
public:
    Variant() = default;  // empty
    Variant(bool b);
    Variant(std::int16_t i);
    Variant(std::int32_t i);
    Variant(double d);
    Variant(const QString& s);
    Variant(const char* s);
    Variant(std::shared_ptr<Dispatch> object);

    static Variant null();
    // Currency is a fixed-point amount with four decimals: value = scaled / 10000.
    static Variant currency(std::int64_t scaled);
    // Date is days since 1899-12-30, the fraction being the time of day.
    static Variant date(double days);
    // An array of empty elements; bounds.size() is the number of dimensions.
    static Variant array(const std::vector<ArrayBound>& bounds);

    VarType type() const { return m_type; }
    bool isEmpty() const { return m_type == VarType::Empty; }
    bool isNull() const { return m_type == VarType::Null; }
    bool isArray() const { return m_type == VarType::Array; }
    bool isObject() const { return m_type == VarType::Object; }

    // Raw payloads; valid only for the matching type.
    bool boolValue() const { return m_int != 0; }
    std::int64_t intValue() const { return m_int; }  // I2, I4, Currency (scaled)
    double doubleValue() const { return m_double; }  // R8, Date
    const QString& textValue() const { return m_text; }
    std::shared_ptr<Dispatch> object() const { return m_object; }

    // Arrays.
    int dimensions() const;
    const std::vector<ArrayBound>& bounds() const;  // throws when no array
    // Element access by one index per dimension, [field, entry] for a log
    // reply. Throws VariantError("Variante ist kein Array") or the index error.
    const Variant& at(const std::vector<int>& index) const;
    Variant& at(const std::vector<int>& index);
    const Variant& at(int i, int j) const { return at(std::vector<int>{i, j}); }
    Variant& at(int i, int j) { return at(std::vector<int>{i, j}); }

    // Arithmetic as the run time does it: numbers and numeric texts combine,
    // Null stays Null, Empty or any other kind is an invalid operation.
    Variant operator+(const Variant& rhs) const;
    Variant operator-(const Variant& rhs) const;

    // The value rule: whole numbers exact, fractions rounded half to even,
    // texts read as numbers in the user's locale; out of range is an overflow.
    std::int32_t toInt32() const;
    double toDouble() const;
    // Text in the user's locale. Empty gives "", Null, objects and arrays fail.
    QString toText() const;
    bool toBool() const;

    bool operator==(const Variant& other) const;
    QString debugString() const;

private:
    struct ArrayData {
        std::vector<ArrayBound> bounds;
        std::vector<Variant> elements;
    };
    qsizetype flatIndex(const std::vector<int>& index) const;

    VarType m_type = VarType::Empty;
    std::int64_t m_int = 0;
    double m_double = 0;
    QString m_text;
    std::shared_ptr<Dispatch> m_object;
    std::shared_ptr<ArrayData> m_array;
};

}  // namespace ole
