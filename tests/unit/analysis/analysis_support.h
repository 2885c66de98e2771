#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvane::test {

using Json = nlohmann::ordered_json;

/// A DevTools "script" initiator: the top stack's frame URLs, then one asynchronous parent per
/// entry of `parents` (each with its own frame URLs), innermost first.
inline Json script_initiator(const std::vector<std::string>& frames,
                             const std::vector<std::vector<std::string>>& parents = {})
{
    auto stack_of = [](const std::vector<std::string>& urls, const char* description) {
        Json stack = Json::object();
        if (description) {
            stack["description"] = description;
        }
        Json call_frames = Json::array();
        for (const auto& url : urls) {
            call_frames.push_back(
                {{"functionName", "f"}, {"scriptId", "7"}, {"url", url}, {"lineNumber", 1}, {"columnNumber", 2}});
        }
        stack["callFrames"] = call_frames;
        return stack;
    };
    Json initiator = {{"type", "script"}};
    initiator["stack"] = stack_of(frames, nullptr);
    Json* tail = &initiator["stack"];
    for (const auto& parent : parents) {
        (*tail)["parent"] = stack_of(parent, "setTimeout");
        tail = &(*tail)["parent"];
    }
    return initiator;
}

/// Names each case of a parameterised table after its `label`.
struct LabelOf {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& case_info) const
    {
        return case_info.param.label;
    }
};

inline Json parser_initiator(const std::string& document_url)
{
    return {{"type", "parser"}, {"url", document_url}};
}

} // namespace orvane::test
