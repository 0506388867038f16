#include "pricing/alias_pattern.hpp"

#include <pcre2.h>

#include <fmt/format.h>

#include "log/log.hpp"

namespace tallyfern::pricing {

namespace {

pcre2_code* as_code(void* p) {
    return static_cast<pcre2_code*>(p);
}
pcre2_match_context* as_context(void* p) {
    return static_cast<pcre2_match_context*>(p);
}

std::string error_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) {
        return fmt::format("error {}", code);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// Each thread searches on a JIT stack of its own, of the size the pattern asks for.
pcre2_jit_stack* thread_jit_stack(void* data) {
    struct Stack {
        std::size_t bytes = 0;
        pcre2_jit_stack* stack = nullptr;
        ~Stack() { pcre2_jit_stack_free(stack); }
    };
    thread_local Stack current;
    const std::size_t bytes = *static_cast<const std::size_t*>(data);
    if (current.stack == nullptr || current.bytes != bytes) {
        pcre2_jit_stack_free(current.stack);
        current.stack = pcre2_jit_stack_create(bytes, bytes, nullptr);
        current.bytes = bytes;
    }
    return current.stack;  // none: PCRE2 falls back to its small built-in stack
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

AliasPattern::~AliasPattern() {
    pcre2_match_context_free(as_context(match_context_));
    pcre2_code_free(as_code(code_));
}

std::expected<std::shared_ptr<const AliasPattern>, std::string> AliasPattern::compile(
    std::string_view pattern, const PatternLimits& limits) {
    if (pattern.size() > limits.max_pattern_bytes) {
        return std::unexpected(
            fmt::format("pattern is longer than {} bytes", limits.max_pattern_bytes));
    }
    pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
    if (compile_context == nullptr) {
        return std::unexpected("out of memory");
    }
    pcre2_set_parens_nest_limit(compile_context, limits.parens_nest_limit);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code,
                                     &error_offset, compile_context);
    pcre2_compile_context_free(compile_context);
    if (code == nullptr) {
        return std::unexpected(
            fmt::format("{} at offset {}", error_message(error_code), error_offset));
    }
    std::shared_ptr<AliasPattern> compiled(new AliasPattern());
    compiled->code_ = code;
    compiled->text_ = std::string(pattern);
    pcre2_match_context* match_context = pcre2_match_context_create(nullptr);
    if (match_context == nullptr) {
        return std::unexpected("out of memory");
    }
    pcre2_set_match_limit(match_context, limits.match_limit);
    pcre2_set_depth_limit(match_context, limits.depth_limit);
    pcre2_set_heap_limit(match_context, limits.heap_limit_kib);
    compiled->jit_stack_bytes_ = limits.jit_stack_bytes;
    pcre2_jit_stack_assign(match_context, thread_jit_stack, &compiled->jit_stack_bytes_);
    compiled->match_context_ = match_context;
    return std::shared_ptr<const AliasPattern>(std::move(compiled));
}

bool AliasPattern::search(std::string_view text) const {
    if (disabled()) {
        return false;
    }
    // JIT is an optimisation only; without it the interpreter runs under the same limits.
    std::call_once(jit_once_, [this] { pcre2_jit_compile(as_code(code_), PCRE2_JIT_COMPLETE); });
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(as_code(code_), nullptr));
    if (!data) {
        return false;
    }
    const int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), 0, 0, data.get(), as_context(match_context_));
    if (rc >= 0) {
        return true;
    }
    if (rc != PCRE2_ERROR_NOMATCH && !disabled_.exchange(true)) {
        log::log_warn("pricing", "pricing supplement: alias pattern '{}' disabled: {}", text_,
                      error_message(rc));
    }
    return false;
}

}  // namespace tallyfern::pricing
