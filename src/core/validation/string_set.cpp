#include "core/validation/string_set.hpp"

#include "core/base/random.hpp"

#include <array>
#include <cstring>

namespace quorvane::validation {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

HashKeys new_hash_keys() {
    std::array<std::uint8_t, 16> bytes{};
    base::fill_random(bytes);
    HashKeys keys;
    keys.k0 = load_le64(bytes.data());
    keys.k1 = load_le64(bytes.data() + 8);
    return keys;
}

std::size_t KeyedTextHash::operator()(std::string_view text) const noexcept {
    SipState s{keys_.k0 ^ 0x736f6d6570736575ULL, keys_.k1 ^ 0x646f72616e646f6dULL,
               keys_.k0 ^ 0x6c7967656e657261ULL, keys_.k1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) s.absorb(load_le64(data + i));
    std::array<unsigned char, 8> tail{};
    if (size > i) std::memcpy(tail.data(), data + i, size - i);
    std::uint64_t last = load_le64(tail.data());
    last |= static_cast<std::uint64_t>(size & 0xff) << 56;
    s.absorb(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

StringSet alloc_string_set(std::size_t expected) {
    StringSet set(expected, KeyedTextHash{new_hash_keys()});
    return set;
}

bool insert_unique_str(StringSet& set, std::string_view text) {
    return !set.insert(text).second;
}

}  // namespace quorvane::validation
