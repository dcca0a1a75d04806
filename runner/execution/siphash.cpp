/*
 * Hashes a byte string under a 128-bit key, building each 64-bit word by shifts so that the result
 * does not depend on the machine's byte order.
 */
#include "runner/execution/siphash.h"

namespace runner {
namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, const std::string& bytes) {
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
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
    };
    auto compress = [&](uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < c_rounds; ++i) round();
        v0 ^= m;
    };
    const size_t n = bytes.size();
    size_t i = 0;
    auto byte = [&](size_t k) {
        // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the
        // word's higher bits.
        return static_cast<uint64_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 8 <= n; i += 8) {
        uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
        compress(m);
    }
    // Compressed even when no bytes are left over: the length modulo 256 sits in the top byte, so
    // 10 input bytes give 0x0A there and bytes 8 and 9 lowest.
    uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
    for (size_t k = 0; i + k < n; ++k) last |= byte(i + k) << (8 * k);
    compress(last);
    v2 ^= 0xFF;
    for (int k = 0; k < d_rounds; ++k) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace runner
