/*
 * Collects the requests of one page and its child targets, and links each child's requests to the
 * stack that brought the child in. Events arrive one at a time: attached frames and request
 * initiators are remembered under bounded maps, and a request from a known child has the creation
 * chain appended to its initiator as it is stored. The chain is built at that moment and not
 * revisited, so a child and its frame stack must be registered before its first request. Responses
 * find their entry through per-URL queues of indexes into the entry list, which is finally
 * exported as JSON.
 */
#include "core/crawl/page_capture.h"

#include "core/text_util.h"

#include <algorithm>
#include <cctype>

namespace orvane {

namespace {

/// Frames inside frames are rare beyond a few levels; a cycle in hostile data must not recurse for ever.
constexpr int MAX_CHAIN_DEPTH = 16;

std::string lowered(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

CaptureState::CaptureState(std::string page_session_id) : page_session_id_(std::move(page_session_id)) {}

void CaptureState::enter_step(std::string name, std::chrono::milliseconds deadline)
{
    // Replacing the whole step restarts its clock, so time spent is measured per step and not from
    // the start of the capture.
    step_ = {std::move(name), deadline, std::chrono::steady_clock::now()};
}

std::string CaptureState::context_of(const std::string& target_type)
{
    if (target_type == "iframe") {
        return "frame";
    }
    if (target_type == "worker" || target_type == "shared_worker" || target_type == "service_worker") {
        return target_type;
    }
    return "page";
}

void CaptureState::add_child(const std::string& session_id, const std::string& type, const std::string& target_id,
                             const std::string& url, const std::string& parent_session_id)
{
    // The URL is lowercased to serve as a lookup key in script_initiators_. Attaching the same
    // session again overwrites its earlier record.
    children_[session_id] = Child{context_of(type), target_id, lowered(url), parent_session_id};
}

// Map and deque hold the same keys, the deque in order of first insertion. With 2000 keys held, a
// new one makes 2001 and the oldest is dropped from both.
template <typename Value>
void CaptureState::remember(std::unordered_map<std::string, Value>& map, std::deque<std::string>& order,
                            const std::string& key, Value value)
{
    auto [it, inserted] = map.insert_or_assign(key, std::move(value));
    if (!inserted) {
        return; // Newest value, oldest place: the bound is what matters.
    }
    order.push_back(key);
    if (order.size() > MAX_REMEMBERED) {
        // Erase from the map first: the key is a reference into the deque, which pop_front would
        // destroy.
        map.erase(order.front());
        order.pop_front();
    }
}

bool CaptureState::on_request(const std::string& session_id, const Json& params, const std::string& url,
                              const std::string& type, bool tracked)
{
    const auto initiator = params.find("initiator");
    const bool has_initiator = initiator != params.end() && initiator->is_object();
    if (has_initiator) {
        // Done before the tracked check, since a worker's script load may itself be untracked. The
        // key is the URL as passed in, so it matches the lowercased child and response URLs only
        // if the caller has lowercased it.
        remember(script_initiators_, script_order_, url, Json(*initiator));
    }
    if (!tracked) {
        return false;
    }
    // Counts past the cap too: the 501st tracked request gets order 500, raises the total to 501
    // and is not stored.
    const std::size_t order = total_++;
    if (order >= MAX_ENTRIES) {
        return false;
    }
    CapturedRequest entry;
    entry.url = url;
    entry.type = type;
    entry.initiator = has_initiator ? *initiator : Json();
    if (const auto request = params.find("request"); request != params.end() && request->is_object()) {
        if (const auto body = request->find("postData"); body != request->end()) {
            entry.body = *body;
        }
    }
    if (const auto child = children_.find(session_id); child != children_.end()) {
        entry.context = child->second.context;
        // A null chain means no creator is known, and the request then keeps its own initiator
        // unchanged.
        if (Json chain = creation_chain(session_id); !chain.is_null()) {
            entry.initiator = chain_initiator(std::move(entry.initiator), chain);
        }
    }
    // Taken before the push, so the size is the index the new entry will get. Indexes stay valid
    // when the vector reallocates, and entries are never removed.
    awaiting_response_[url].push_back(entries_.size());
    entries_.push_back(std::move(entry));
    return true;
}

void CaptureState::on_response(const Json& params)
{
    const auto response = params.find("response");
    if (response == params.end() || !response->is_object()) {
        return;
    }
    const auto waiting = awaiting_response_.find(lowered(std::string(text_member(*response, "url"))));
    if (waiting == awaiting_response_.end() || waiting->second.empty()) {
        return;
    }
    const auto status = response->find("status");
    // A missing or non-numeric status gives 0, which leaves the entry at the head of its queue so
    // that a later response for the same URL can still fill it in.
    const int code = status != response->end() && status->is_number() ? int(status->get<double>()) : 0;
    entries_[waiting->second.front()].status_code = code;
    if (code != 0) {
        waiting->second.pop_front();
    }
}

void CaptureState::on_frame_attached(const Json& params)
{
    const std::string frame_id = std::string(text_member(params, "frameId"));
    const auto stack = params.find("stack");
    if (!frame_id.empty() && stack != params.end() && stack->is_object()) {
        remember(frame_stacks_, frame_order_, frame_id, Json(*stack));
    }
}

CaptureState::Json CaptureState::creation_stack(const Child& child) const
{
    if (child.context == "frame") {
        // A frame's target id is its frame id in the parent document.
        const auto stack = frame_stacks_.find(child.target_id);
        return stack != frame_stacks_.end() ? stack->second : Json();
    }
    // Workers are matched by script URL, so if several requests loaded the same URL, the latest
    // initiator is the one used.
    const auto loaded = script_initiators_.find(child.url);
    if (loaded == script_initiators_.end()) {
        return Json();
    }
    const Json& initiator = loaded->second;
    if (const auto stack = initiator.find("stack"); stack != initiator.end() && stack->is_object()) {
        return *stack;
    }
    // The worker's script load names only the document that started it: stand for that document
    // with one frame of its URL.
    const std::string document = std::string(text_member(initiator, "url"));
    if (document.empty()) {
        return Json();
    }
    Json frame = Json::object();
    frame["functionName"] = "Worker";
    frame["scriptId"] = "";
    frame["url"] = document;
    frame["lineNumber"] = 0;
    frame["columnNumber"] = 0;
    Json stack = Json::object();
    stack["callFrames"] = Json::array({std::move(frame)});
    return stack;
}

CaptureState::Json CaptureState::creation_chain(const std::string& session_id, int depth) const
{
    const auto child = children_.find(session_id);
    // The walk ends at the page's session, at an unknown parent or past the depth limit. For a
    // worker in a frame of the page, depth 0 is the worker, depth 1 the frame, and depth 2 reaches
    // the page and returns null.
    if (child == children_.end() || session_id == page_session_id_ || depth > MAX_CHAIN_DEPTH) {
        return Json();
    }
    Json own = creation_stack(child->second);
    Json outer = creation_chain(child->second.parent_session_id, depth + 1);
    // A level with no known stack is skipped, so the child is still tied to its nearest known
    // ancestor.
    if (own.is_null()) {
        return outer;
    }
    if (outer.is_null()) {
        return own;
    }
    // The stack may already have parents of its own, such as asynchronous callers. Going to the
    // innermost one first keeps them, where setting the parent on the top stack would overwrite
    // them.
    Json* last = &own;
    while (last->contains("parent") && (*last)["parent"].is_object()) {
        last = &(*last)["parent"];
    }
    (*last)["parent"] = std::move(outer);
    return own;
}

CaptureState::Json CaptureState::chain_initiator(Json initiator, const Json& outer)
{
    if (!initiator.is_object()) {
        initiator = Json::object();
        initiator["type"] = "other";
    }
    // With no stack to extend, an empty one is made purely to carry the outer chain as its parent.
    if (!initiator.contains("stack") || !initiator["stack"].is_object()) {
        Json stack = Json::object();
        stack["callFrames"] = Json::array();
        stack["parent"] = outer;
        initiator["stack"] = std::move(stack);
        return initiator;
    }
    Json* last = &initiator["stack"];
    while (last->contains("parent") && (*last)["parent"].is_object()) {
        last = &(*last)["parent"];
    }
    (*last)["parent"] = outer;
    return initiator;
}

CaptureState::Json CaptureState::entries_json() const
{
    auto requests = Json::array();
    // The index equals the order given on arrival, because storing stops for good at the cap and
    // leaves no gaps before it.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const CapturedRequest& request = entries_[i];
        requests.push_back(Json{{"url", request.url},
                                {"type", request.type},
                                {"status_code", request.status_code},
                                {"initiator", request.initiator},
                                {"order", i},
                                {"body", request.body},
                                {"context", request.context}});
    }
    return requests;
}

} // namespace orvane
