#include "usage/text.hpp"

#include <cstring>

#include "model/utf8.hpp"
#include "usage/cpu_features.hpp"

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
// The lookup-table check of Keiser and Lemire ("Validating UTF-8 in less than one instruction
// per byte", 2021): each byte's class, with the byte before it, looked up by nibbles, flags every
// malformed pair; the bytes that must be the second or third continuation are checked against
// the leads two and three bytes back. ASCII runs are skipped.
namespace avx2 {

constexpr char kTooShort = 1 << 0;
constexpr char kTooLong = 1 << 1;
constexpr char kOverlong3 = 1 << 2;
constexpr char kTooLarge = 1 << 3;
constexpr char kSurrogate = 1 << 4;
constexpr char kOverlong2 = 1 << 5;
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

TALLYFERN_AVX2 inline __m256i table(const char (&t)[16]) {
    return _mm256_setr_epi8(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10],
                            t[11], t[12], t[13], t[14], t[15], t[0], t[1], t[2], t[3], t[4], t[5],
                            t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15]);
}

// The bytes of `input` shifted by N, with the last N of `prev` in front.
template <int N>
TALLYFERN_AVX2 inline __m256i before(__m256i input, __m256i prev) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

TALLYFERN_AVX2 inline __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Nonzero bytes where the block, after `prev`, is malformed.
TALLYFERN_AVX2 inline __m256i block_errors(__m256i input, __m256i prev) {
    static constexpr char kByte1High[16] = {kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTwoConts,
                                            kTwoConts,
                                            kTwoConts,
                                            kTwoConts,
                                            kTooShort | kOverlong2,
                                            kTooShort,
                                            kTooShort | kOverlong3 | kSurrogate,
                                            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    static constexpr char kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                           kCarry | kOverlong2,
                                           kCarry,
                                           kCarry,
                                           kCarry | kTooLarge,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                           kCarry | kTooLarge | kTooLarge1000,
                                           kCarry | kTooLarge | kTooLarge1000};
    static constexpr char kByte2High[16] = {
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort,
        kTooShort,
        kTooShort,
        kTooShort};
    const __m256i prev1 = before<1>(input, prev);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(table(kByte1High), high_nibbles(prev1)),
            _mm256_shuffle_epi8(table(kByte1Low), _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(table(kByte2High), high_nibbles(input)));
    // Third and fourth bytes of three- and four-byte sequences: the lead two or three back.
    const __m256i third = _mm256_subs_epu8(before<2>(input, prev), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth =
        _mm256_subs_epu8(before<3>(input, prev), _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(must_continue, special);
}

TALLYFERN_AVX2 inline __m256i load(const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Nonzero when the block ends inside a sequence (its last three bytes start one too long).
TALLYFERN_AVX2 inline __m256i ends_incomplete(__m256i input) {
    const __m256i max = _mm256_setr_epi8(
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(input, max);
}

}  // namespace avx2

TALLYFERN_AVX2 bool is_valid_utf8_avx2(const unsigned char* p, const unsigned char* end) {
    __m256i error = _mm256_setzero_si256();
    __m256i prev = _mm256_setzero_si256();
    __m256i prev_incomplete = _mm256_setzero_si256();
    const auto check = [&](__m256i input) TALLYFERN_AVX2 {
        if (_mm256_movemask_epi8(input) == 0) {
            error = _mm256_or_si256(error, prev_incomplete);
            prev_incomplete = _mm256_setzero_si256();
        } else {
            error = _mm256_or_si256(error, avx2::block_errors(input, prev));
            prev_incomplete = avx2::ends_incomplete(input);
        }
        prev = input;
    };
    // A group of blocks is skipped when all ASCII, and otherwise checked block by block without
    // a branch per block: in text where a few bytes of every line or so are not ASCII, a branch
    // per block would be mispredicted half the time.
    constexpr std::ptrdiff_t kGroup = 256;
    while (end - p >= kGroup) {
        __m256i any = avx2::load(p);
        for (std::ptrdiff_t at = 32; at < kGroup; at += 32) {
            any = _mm256_or_si256(any, avx2::load(p + at));
        }
        if (_mm256_movemask_epi8(any) == 0) {
            error = _mm256_or_si256(error, prev_incomplete);
            prev_incomplete = _mm256_setzero_si256();
            prev = avx2::load(p + kGroup - 32);
        } else {
            for (std::ptrdiff_t at = 0; at < kGroup; at += 32) {
                const __m256i input = avx2::load(p + at);
                error = _mm256_or_si256(error, avx2::block_errors(input, prev));
                prev = input;
            }
            prev_incomplete = avx2::ends_incomplete(prev);
        }
        p += kGroup;
    }
    while (end - p >= 32) {
        check(avx2::load(p));
        p += 32;
    }
    if (p < end) {
        // The last bytes, followed by zeros (ASCII), which end any sequence left open.
        alignas(32) unsigned char last[32] = {};
        std::memcpy(last, p, static_cast<std::size_t>(end - p));
        check(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
    }
    error = _mm256_or_si256(error, prev_incomplete);
    return _mm256_testz_si256(error, error) != 0;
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

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    static const ValidateFn validate =
        cpu::pick<ValidateFn>(TALLYFERN_AVX2_ROUTINE(is_valid_utf8_avx2), is_valid_utf8_sse2);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    return validate(p, p + bytes.size());
}

}  // namespace tallyfern::usage
