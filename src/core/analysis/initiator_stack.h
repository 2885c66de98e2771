#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Reading the script URLs out of a DevTools Protocol initiator: its stack's call frames, the
// frames of every asynchronous parent in turn, then the initiator's own URL.
namespace orvane::initiator_stack {

using Json = nlohmann::ordered_json;

/// A member of a map by name: a frame has few members, so a plain scan comparing lengths first.
inline const Json* find_member(const Json::object_t& object, std::string_view key)
{
    for (const auto& [name, value] : object) {
        if (name.size() == key.size() && name == key) {
            return &value;
        }
    }
    return nullptr;
}

inline std::string_view non_empty_text(const Json* value)
{
    const auto* text = value ? value->get_ptr<const std::string*>() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

/// Calls `visit(url)` for every non-empty frame URL of the initiator's stack and its parents,
/// then for the initiator's own URL when it is non-empty. Anything that is not of the expected
/// shape (no map, no list, no text) is passed over.
template <typename Visit>
void visit_stack_urls(const Json& initiator, Visit visit)
{
    const auto* object = initiator.get_ptr<const Json::object_t*>();
    if (!object) {
        return;
    }
    for (const Json* stack = find_member(*object, "stack"); stack;) {
        const auto* level = stack->get_ptr<const Json::object_t*>();
        if (!level) {
            break;
        }
        const Json* frames = find_member(*level, "callFrames");
        if (const auto* list = frames ? frames->get_ptr<const Json::array_t*>() : nullptr) {
            for (const auto& frame : *list) {
                const auto* members = frame.get_ptr<const Json::object_t*>();
                const auto url = non_empty_text(members ? find_member(*members, "url") : nullptr);
                if (!url.empty()) {
                    visit(url);
                }
            }
        }
        stack = find_member(*level, "parent");
    }
    if (const auto own = non_empty_text(find_member(*object, "url")); !own.empty()) {
        visit(own);
    }
}

} // namespace orvane::initiator_stack
