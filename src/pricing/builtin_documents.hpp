#pragma once

#include <string_view>

#include "pricing/cache_files.hpp"

namespace tallyfern::pricing {

// The documents compiled into the program from resources/pricing.
std::string_view builtin_supplement_document();
std::string_view builtin_litellm_document();
std::string_view builtin_models_dev_document();

// Copies of the three, as the pricing service keeps them.
BuiltinDocuments builtin_documents();

}  // namespace tallyfern::pricing
