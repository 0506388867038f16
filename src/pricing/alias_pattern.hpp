#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tallyfern::pricing {

// Limits for patterns that come from a downloaded document. A pattern longer than the cap is
// refused before compiling. Every search runs under a match limit (backtracking steps, counted
// by the JIT and the interpreter alike), and under a stack of its own: the JIT stack for the JIT,
// the depth and heap limits for the interpreter (the JIT ignores those two). A search that hits
// any of them stops, counts as no match, and disables the pattern for the rest of its life.
struct PatternLimits {
    std::size_t max_pattern_bytes = 512;
    std::uint32_t match_limit = 100'000;
    std::uint32_t depth_limit = 1'000;
    std::uint32_t heap_limit_kib = 4'096;
    std::size_t jit_stack_bytes = 64 * 1024;
    std::uint32_t parens_nest_limit = 32;
};

// One compiled regular expression (PCRE2, UTF and Unicode properties, JIT at first use),
// compiled exactly as written and searched unanchored. Safe to search from many threads. The
// compiled code is shared by every pattern of the same text alive in the process, so each text
// is compiled (and JIT-compiled) once however many snapshots are loaded; the limits and the
// disabled state stay with each pattern.
class AliasPattern {
  public:
    ~AliasPattern();
    AliasPattern(const AliasPattern&) = delete;
    AliasPattern& operator=(const AliasPattern&) = delete;

    // The compiled pattern, or the compiler's message.
    [[nodiscard]] static std::expected<std::shared_ptr<const AliasPattern>, std::string> compile(
        std::string_view pattern, const PatternLimits& limits = {});

    // True when the pattern matches anywhere in the text.
    bool search(std::string_view text) const;

    const std::string& text() const { return text_; }
    // True once a search hit one of the limits.
    bool disabled() const { return disabled_.load(std::memory_order_relaxed); }

    // The compiled code of one pattern text (pcre2_code_8), shared.
    struct Code;

  private:
    AliasPattern() = default;
    std::string text_;
    std::shared_ptr<const Code> code_;
    void* match_context_ = nullptr;  // pcre2_match_context_8
    std::size_t jit_stack_bytes_ = 0;
    mutable std::atomic<bool> disabled_{false};
};

}  // namespace tallyfern::pricing
