#pragma once
// The brick's byte order, for every layer that packs or reads its bytes:
// shorts are little-endian (low byte first) everywhere except in the reply
// to the versions request, whose four shorts are big-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace protocol::bytes {

// The signed little-endian short at p[0], p[1].
constexpr std::int16_t littleShort(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}
// The same as an unsigned field (a length, a block index).
constexpr std::uint16_t littleWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The signed little-endian short at v[i], v[i + 1].
inline std::int16_t shortAt(const std::vector<std::uint8_t>& v, std::size_t i) { return littleShort(v.data() + i); }
// The unsigned little-endian short at v[i], v[i + 1].
inline std::uint16_t wordAt(const std::vector<std::uint8_t>& v, std::size_t i) { return littleWord(v.data() + i); }
// The unsigned big-endian short at p[0], p[1] (the versions' reply).
constexpr std::uint16_t bigShort(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Appends v's low 16 bits, little-endian.
inline void putShort(std::vector<std::uint8_t>& out, int v)
{
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}
// Appends v's low 16 bits, big-endian.
inline void putBigShort(std::vector<std::uint8_t>& out, int v)
{
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
}

}  // namespace protocol::bytes
