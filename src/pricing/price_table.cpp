#include "pricing/price_table.hpp"

namespace tallyfern::pricing {

namespace {

template <class Source>
PriceTable convert(std::map<std::string, Source, std::less<>> entries) {
    PriceTable table;
    while (!entries.empty()) {
        auto node = entries.extract(entries.begin());
        table.emplace_hint(table.end(), std::move(node.key()), model_price_from(node.mapped()));
    }
    return table;
}

}  // namespace

PriceTable price_table_from_supplement(
    std::map<std::string, SupplementEntry, std::less<>> entries) {
    return convert(std::move(entries));
}

PriceTable price_table_from_compact(std::map<std::string, CompactModel, std::less<>> models) {
    return convert(std::move(models));
}

}  // namespace tallyfern::pricing
