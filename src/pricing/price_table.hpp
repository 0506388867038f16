#pragma once

#include <functional>
#include <map>
#include <string>

#include "pricing/model_price.hpp"

namespace tallyfern::pricing {

// A price table: model name, exactly as the source spells it, to its prices.
using PriceTable = std::map<std::string, ModelPrice, std::less<>>;

// One table entry per source entry, with the defaults of model_price_from().
PriceTable price_table_from_supplement(std::map<std::string, SupplementEntry, std::less<>> entries);
PriceTable price_table_from_compact(std::map<std::string, CompactModel, std::less<>> models);

}  // namespace tallyfern::pricing
