#pragma once

// Pieces for tests that generate log lines from a seed: a small deterministic generator, objects
// with shuffled (now and then repeated) members, and a digest of what a reader made of them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyfern::testing {

class SeededRng {
  public:
    explicit SeededRng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(std::size_t one_in) { return below(one_in) == 0; }
    template <std::size_t N>
    std::string_view pick(const std::string_view (&items)[N]) {
        return items[below(N)];
    }

  private:
    std::uint64_t state_;
};

// A JSON object of the "name":value members, shuffled, now and then one given twice and now and
// then spaced around a comma.
inline std::string shuffled_object(SeededRng& rng, std::vector<std::string> items) {
    for (std::size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[rng.below(i)]);
    }
    if (!items.empty() && rng.chance(8)) {
        items.push_back(items[rng.below(items.size())]);
    }
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? (rng.chance(10) ? " , " : ",") : "") + items[i];
    }
    return out + "}";
}

// Draws one of 30 and, for 0 to 2, spoils the line: cut short, followed by other characters, or
// led by a byte order mark. The draw, for the caller's own spoils.
inline std::size_t spoil_line(SeededRng& rng, std::string& text) {
    const std::size_t draw = rng.below(30);
    if (draw == 0) {
        text.pop_back();
    } else if (draw == 1) {
        text += " x";
    } else if (draw == 2) {
        text = "\xEF\xBB\xBF" + text;
    }
    return draw;
}

// FNV-1a, continued from `h`, over the text.
inline std::uint64_t fnv1a(std::uint64_t h, std::string_view text) {
    for (const char c : text) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    return h;
}
inline constexpr std::uint64_t kFnv1aStart = 0xCBF29CE484222325ull;

}  // namespace tallyfern::testing
