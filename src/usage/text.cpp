#include "usage/text.hpp"

#include "model/utf8.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyfern::usage {

namespace {

// Validates from `p` up to at least `stop` (a sequence may run past it); the position reached,
// or null when malformed.
const unsigned char* validate_scalar(const unsigned char* p, const unsigned char* stop,
                                     const unsigned char* end) {
    while (p < stop) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8::sequence_length(p, end);
        if (n == 0) {
            return nullptr;
        }
        p += n;
    }
    return p;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool is_valid_utf8_avx2(const unsigned char* p,
                                                        const unsigned char* end) {
    // Blocks of ASCII are skipped 32 bytes at a time; a block with other bytes is checked one
    // sequence at a time.
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (_mm256_movemask_epi8(v) == 0) {
            p += 32;
            continue;
        }
        p = validate_scalar(p, p + 32, end);
        if (p == nullptr) {
            return false;
        }
    }
    return validate_scalar(p, end, end) != nullptr;
}
#endif

bool is_valid_utf8_sse2(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) == 0) {
            p += 16;
            continue;
        }
        p = validate_scalar(p, p + 16, end);
        if (p == nullptr) {
            return false;
        }
    }
#endif
    return validate_scalar(p, end, end) != nullptr;
}

using ValidateFn = bool (*)(const unsigned char*, const unsigned char*);

ValidateFn pick_validator() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return is_valid_utf8_avx2;
    }
#endif
    return is_valid_utf8_sse2;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    static const ValidateFn validate = pick_validator();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return validate(p, p + bytes.size());
}

}  // namespace tallyfern::usage
