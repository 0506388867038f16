#include "pricing/alias_pattern.hpp"

#include <pcre2.h>

#include <unordered_map>

#include <fmt/format.h>

#include "log/log.hpp"

namespace tallyfern::pricing {

namespace {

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

struct AliasPattern::Code {
    explicit Code(pcre2_code* c) : code(c) {}
    ~Code() { pcre2_code_free(code); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;

    // JIT-compiled before the first search (JIT compilation costs tens of microseconds a
    // pattern, so it waits for a search instead of slowing down every load of the document).
    pcre2_code* searchable() const {
        std::call_once(jit_once, [this] { pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); });
        return code;
    }

    pcre2_code* code;
    mutable std::once_flag jit_once;
};

namespace {

// The codes compiled in the process, by pattern text and nesting limit. Kept after their
// patterns go, so that the next snapshot's finds them; past kCachedCodes, codes no pattern holds
// are let go.
constexpr std::size_t kCachedCodes = 512;
struct CodeCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const AliasPattern::Code>> codes;
};

CodeCache& code_cache() {
    static CodeCache cache;
    return cache;
}

std::string cache_key(std::string_view pattern, std::uint32_t parens_nest_limit) {
    std::string key = std::to_string(parens_nest_limit);
    key += ':';
    key += pattern;
    return key;
}

}  // namespace

AliasPattern::~AliasPattern() {
    pcre2_match_context_free(as_context(match_context_));
}

std::expected<std::shared_ptr<const AliasPattern>, std::string> AliasPattern::compile(
    std::string_view pattern, const PatternLimits& limits) {
    if (pattern.size() > limits.max_pattern_bytes) {
        return std::unexpected(
            fmt::format("pattern is longer than {} bytes", limits.max_pattern_bytes));
    }
    CodeCache& cache = code_cache();
    const std::string key = cache_key(pattern, limits.parens_nest_limit);
    std::shared_ptr<const Code> shared;
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.codes.find(key); it != cache.codes.end()) {
            shared = it->second;
        }
    }
    if (!shared) {
        pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
        if (compile_context == nullptr) {
            return std::unexpected("out of memory");
        }
        pcre2_set_parens_nest_limit(compile_context, limits.parens_nest_limit);
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        pcre2_code* code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code,
                          &error_offset, compile_context);
        pcre2_compile_context_free(compile_context);
        if (code == nullptr) {
            return std::unexpected(
                fmt::format("{} at offset {}", error_message(error_code), error_offset));
        }
        shared = std::make_shared<const Code>(code);
        std::lock_guard lock(cache.mutex);
        // Another thread may have compiled the same text meanwhile: either code will do.
        if (cache.codes.size() >= kCachedCodes) {
            std::erase_if(cache.codes,
                          [](const auto& entry) { return entry.second.use_count() == 1; });
        }
        cache.codes[key] = shared;
    }
    std::shared_ptr<AliasPattern> compiled(new AliasPattern());
    compiled->code_ = std::move(shared);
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
    pcre2_code* const code = code_->searchable();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) {
        return false;
    }
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               data.get(), as_context(match_context_));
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
