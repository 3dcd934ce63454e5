#include "common/json.h"

#include <set>
#include <vector>

namespace vx {
namespace {

// Thrown from the parser callback to end a parse at once; never leaves this file.
struct TooDeep {};

template <class Json>
Result<Json, JsonRefusal> parse_limited(std::string_view text, std::size_t max_depth, DuplicateKeys keys) {
    // nlohmann's parser itself keeps its own stack on the heap; only its callback sees each level
    // as it opens, so the limit is enforced there.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // Whether the keys of the object that opens at `object_depth` (0 for the top level) are checked.
    auto checked = [keys](int object_depth) {
        return keys == DuplicateKeys::Refuse || (keys == DuplicateKeys::RefuseAtTopLevel && object_depth == 0);
    };
    auto callback = [&](int depth, typename Json::parse_event_t event, Json& parsed) {
        using Event = typename Json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            if (static_cast<std::size_t>(depth) + 1 > max_depth) throw TooDeep{};
            if (event == Event::object_start && checked(depth)) open_objects.emplace_back();
            break;
        case Event::object_end:
            if (checked(depth) && !open_objects.empty()) open_objects.pop_back();
            break;
        case Event::key:
            if (checked(depth - 1) && !open_objects.empty() && !duplicate &&
                !open_objects.back().insert(parsed.template get<std::string>()).second) {
                duplicate = parsed.template get<std::string>();
            }
            break;
        default: break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, false);
        if (value.is_discarded()) return fail(JsonRefusal{JsonRefusal::Reason::NotJson, {}});
        if (duplicate) return fail(JsonRefusal{JsonRefusal::Reason::DuplicateKey, std::move(*duplicate)});
        return value;
    } catch (const TooDeep&) {
        return fail(JsonRefusal{JsonRefusal::Reason::TooDeep, {}});
    }
}

template <class Json>
std::optional<Json> parse_limited_or_nothing(std::string_view text, std::size_t max_depth, DuplicateKeys keys) {
    auto parsed = parse_limited<Json>(text, max_depth, keys);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

std::string dump(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump(const ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<json> parse_json(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<ordered_json> parse_ordered_json(std::string_view text) {
    ordered_json value = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<json> parse_json_limited(std::string_view text, std::size_t max_depth, DuplicateKeys keys) {
    return parse_limited_or_nothing<json>(text, max_depth, keys);
}

Result<json, JsonRefusal> parse_json_checked(std::string_view text, std::size_t max_depth, DuplicateKeys keys) {
    return parse_limited<json>(text, max_depth, keys);
}

std::optional<ordered_json> parse_ordered_json_limited(std::string_view text, std::size_t max_depth,
                                                       DuplicateKeys keys) {
    return parse_limited_or_nothing<ordered_json>(text, max_depth, keys);
}

std::optional<json> parse_json_strict(std::string_view text) {
    return parse_limited_or_nothing<json>(text, kJsonMaxDepth, DuplicateKeys::Refuse);
}

}  // namespace vx
