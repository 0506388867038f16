#include "model/provider_error.hpp"

#include <array>

namespace tallyfern {
namespace {

struct KindSpelling {
    std::string_view json;
    std::string_view name;
};

constexpr std::array<KindSpelling, 9> kKindSpellings{{
    {"authentication", "Authentication"},
    {"permission", "Permission"},
    {"rateLimited", "RateLimited"},
    {"network", "Network"},
    {"invalidResponse", "InvalidResponse"},
    {"credentialStorage", "CredentialStorage"},
    {"localData", "LocalData"},
    {"storage", "Storage"},
    {"internal", "Internal"},
}};

const KindSpelling& spelling(ProviderErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return kKindSpellings[index < kKindSpellings.size() ? index : kKindSpellings.size() - 1];
}

}  // namespace

std::string_view provider_error_kind_json(ProviderErrorKind kind) {
    return spelling(kind).json;
}

std::string_view provider_error_kind_name(ProviderErrorKind kind) {
    return spelling(kind).name;
}

}  // namespace tallyfern
