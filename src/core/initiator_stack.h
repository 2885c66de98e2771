#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// Reading the script URLs out of a DevTools Protocol initiator: its stack's call frames, the
// frames of every asynchronous parent in turn, then the initiator's own URL.
//
// A captured page holds hundreds of initiators with many frames each, and reading a frame's URL
// means following four pointers (frame map, its members, the text object, the characters). Done
// frame after frame, each step waits for memory in turn; here the frames of one stack are read in
// stages, each stage starting the loads the next one needs for all frames at once.
namespace orvane::initiator_stack {

using Json = nlohmann::ordered_json;

inline const Json* find_member(const Json::object_t& object, std::string_view key)
{
    for (const auto& [name, value] : object) {
        if (name.size() == key.size() && name == key) {
            return &value;
        }
    }
    return nullptr;
}

inline void prefetch(const void* address)
{
    __builtin_prefetch(address);
}

/// Starts loading the initiator's own members, so that a caller with other work to do first
/// finds them in the cache when it walks the stack.
inline void prefetch_initiator(const Json& initiator)
{
    if (const auto* object = initiator.get_ptr<const Json::object_t*>()) {
        prefetch(object);
    }
}

/// `between` runs once the frames' member loads are under way, to start loads of its own.
template <typename Visit, typename Between>
void visit_frame_urls(const Json::array_t& frames, Visit& visit, Between between)
{
    constexpr std::size_t CHUNK = 16;
    for (std::size_t start = 0; start < frames.size(); start += CHUNK) {
        const std::size_t count = std::min(CHUNK, frames.size() - start);
        const Json::object_t* objects[CHUNK];
        for (std::size_t i = 0; i < count; ++i) {
            objects[i] = frames[start + i].get_ptr<const Json::object_t*>();
            if (objects[i]) {
                prefetch(objects[i]);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (objects[i] && !objects[i]->empty()) {
                // A frame's "url" is its third member: the first three member slots.
                const auto* members = reinterpret_cast<const char*>(objects[i]->data());
                prefetch(members);
                prefetch(members + 64);
                prefetch(members + 128);
            }
        }
        if (start == 0) {
            between();
        }
        const std::string* urls[CHUNK];
        for (std::size_t i = 0; i < count; ++i) {
            const Json* url = objects[i] ? find_member(*objects[i], "url") : nullptr;
            urls[i] = url ? url->get_ptr<const std::string*>() : nullptr;
            if (urls[i]) {
                prefetch(urls[i]);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (urls[i]) {
                prefetch(urls[i]->data());
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (urls[i] && !urls[i]->empty()) {
                visit(std::string_view(*urls[i]));
            }
        }
    }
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
    const Json* stack = find_member(*object, "stack");
    if (const auto* top = stack ? stack->get_ptr<const Json::object_t*>() : nullptr; top && !top->empty()) {
        prefetch(top->data());
        prefetch(reinterpret_cast<const char*>(top->data()) + 64);
    }
    while (stack) {
        const auto* level = stack->get_ptr<const Json::object_t*>();
        if (!level) {
            break;
        }
        const Json* parent = find_member(*level, "parent");
        const auto* next = parent ? parent->get_ptr<const Json::object_t*>() : nullptr;
        if (next) {
            prefetch(next);
        }
        // The parent's members are needed as soon as this level's frames are read.
        auto prefetch_parent_members = [next] {
            if (next && !next->empty()) {
                prefetch(next->data());
                prefetch(reinterpret_cast<const char*>(next->data()) + 64);
            }
        };
        const Json* frames = find_member(*level, "callFrames");
        const auto* list = frames ? frames->get_ptr<const Json::array_t*>() : nullptr;
        if (list && !list->empty()) {
            visit_frame_urls(*list, visit, prefetch_parent_members);
        } else {
            prefetch_parent_members();
        }
        stack = parent;
    }
    if (const Json* own = find_member(*object, "url")) {
        if (const auto* text = own->get_ptr<const std::string*>(); text && !text->empty()) {
            visit(std::string_view(*text));
        }
    }
}

} // namespace orvane::initiator_stack
