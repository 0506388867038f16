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
// compiled exactly as written and searched unanchored. Safe to search from many threads.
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

  private:
    AliasPattern() = default;
    std::string text_;
    void* code_ = nullptr;           // pcre2_code_8
    void* match_context_ = nullptr;  // pcre2_match_context_8
    std::size_t jit_stack_bytes_ = 0;
    // JIT compilation is costly (tens of microseconds a pattern), so it waits for the first
    // search instead of slowing down every load of the document.
    mutable std::once_flag jit_once_;
    mutable std::atomic<bool> disabled_{false};
};

}  // namespace tallyfern::pricing
