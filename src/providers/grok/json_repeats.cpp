#include "providers/grok/json_repeats.hpp"

#include <vector>

namespace tallyfern::providers::grok {

ParsedWithRepeats parse_json_with_repeats(std::string_view text) {
    ParsedWithRepeats out;
    struct Frame {
        bool object = false;
        std::set<std::string> names;
    };
    std::vector<Frame> frames;
    std::string member;  // the last member name of the top-level object
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
                if (frames.size() == 1 && frames.front().object) {
                    out.member_repeats.erase(member);
                }
                frames.push_back(Frame{true, {}});
                break;
            case Event::array_start:
                if (frames.size() == 1 && frames.front().object) {
                    out.member_repeats.erase(member);
                }
                frames.push_back(Frame{false, {}});
                break;
            case Event::object_end:
            case Event::array_end:
                if (!frames.empty()) {
                    frames.pop_back();
                }
                break;
            case Event::key: {
                if (frames.empty() || !parsed.is_string()) {
                    break;
                }
                const std::string& name = parsed.get_ref<const std::string&>();
                const bool repeated = !frames.back().names.insert(name).second;
                if (frames.size() == 1) {
                    member = name;
                    out.top_level_repeat = out.top_level_repeat || repeated;
                } else if (repeated && frames.size() == 2 && frames.front().object) {
                    out.member_repeats[member].insert(name);
                }
                break;
            }
            case Event::value:
                break;
        }
        return true;
    };
    out.value = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    return out;
}

}  // namespace tallyfern::providers::grok
