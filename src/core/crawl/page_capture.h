#pragma once

#include "core/consent/consent.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane {

/// One entry of a page's captured requests before it goes into the raw page record.
struct CapturedRequest {
    std::string url;
    std::string type;
    int status_code = 0;
    nlohmann::ordered_json initiator;
    nlohmann::ordered_json body;
    /// Where the request was made: "page", "frame", "worker", "shared_worker" or "service_worker".
    std::string context = "page";
    /// When it was sent, on the DevTools protocol's monotonic clock (seconds).
    double timestamp = 0;
};

/**
 * The requests one page capture has seen so far, from the page's own session and from the
 * sessions of its children (cross-site frames and workers, each a target of its own), in arrival
 * order under one numbering; only the first `MAX_ENTRIES` are kept.
 *
 * A child's requests are tied to what created the child: the stack that inserted a frame (from
 * `Page.frameAttached` in its parent document) or the initiator of the request that loaded a
 * worker's script becomes the last `parent` of each child request's initiator stack, chained
 * outwards through frames inside frames, so that the loader rules see the tag manager or the
 * page script that brought the child in.
 *
 * Used on the crawl thread only.
 */
class CaptureState {
public:
    using Json = nlohmann::ordered_json;
    static constexpr std::size_t MAX_ENTRIES = 500;
    /// Frame creation stacks and script initiators remembered for children still to come.
    static constexpr std::size_t MAX_REMEMBERED = 2000;

    /// The page's own session id; requests of unknown sessions count as the page's.
    explicit CaptureState(std::string page_session_id);

    /// The consent decisions of the browser context, which tell each entry the consent in force
    /// when it was sent; without one every entry is "not_given".
    void set_consent_ledger(std::shared_ptr<const consent::Ledger> ledger) { ledger_ = std::move(ledger); }

    /// A child attached (`type` as the DevTools target types name it) through `parent_session_id`.
    void add_child(const std::string& session_id, const std::string& type, const std::string& target_id,
                   const std::string& url, const std::string& parent_session_id);

    /// Whether a request should be kept is decided by the caller (`tracked`); every request is
    /// still remembered as a possible worker script load. Returns whether the entry was kept.
    bool on_request(const std::string& session_id, const Json& params, const std::string& url, const std::string& type,
                    bool tracked);
    /// Sets the status code of the oldest kept entry of the URL still waiting for its response.
    void on_response(const Json& params);
    /// `Page.frameAttached` in the page or in a child frame.
    void on_frame_attached(const Json& params);

    const std::vector<CapturedRequest>& entries() const { return entries_; }
    /// Every tracked request, including those past the cap.
    std::size_t total() const { return total_; }
    /// The raw page record's `raw_requests`.
    Json entries_json() const;

    /// The step of the capture under way and the deadline it runs under, so that a page given up
    /// can be told apart: which step, how long it had, how long it took.
    struct Step {
        std::string name = "DevTools session set-up";
        std::chrono::milliseconds deadline{0};
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    };
    void enter_step(std::string name, std::chrono::milliseconds deadline);
    const Step& step() const { return step_; }
    /// When the capture began.
    std::chrono::steady_clock::time_point started() const { return started_; }

    /// "page", "frame", "worker", "shared_worker" or "service_worker" for a DevTools target type.
    static std::string context_of(const std::string& target_type);
    /// The initiator with `outer` appended as the last parent of its stack (a stack is made when
    /// the initiator has none; a null initiator becomes one of type "other").
    static Json chain_initiator(Json initiator, const Json& outer);

private:
    struct Child {
        std::string context;
        std::string target_id;
        std::string url;
        std::string parent_session_id;
    };

    /// The stack that brought the child of this session in, chained outwards; null when unknown.
    Json creation_chain(const std::string& session_id, int depth = 0) const;
    Json creation_stack(const Child& child) const;
    template <typename Value>
    void remember(std::unordered_map<std::string, Value>& map, std::deque<std::string>& order, const std::string& key,
                  Value value);

    std::string page_session_id_;
    std::shared_ptr<const consent::Ledger> ledger_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    Step step_;
    std::vector<CapturedRequest> entries_;
    std::size_t total_ = 0;
    /// Kept entries still waiting for their response, by URL, in capture order.
    std::unordered_map<std::string, std::deque<std::size_t>> awaiting_response_;
    std::unordered_map<std::string, Child> children_;
    std::unordered_map<std::string, Json> frame_stacks_;
    std::deque<std::string> frame_order_;
    std::unordered_map<std::string, Json> script_initiators_;
    std::deque<std::string> script_order_;
};

} // namespace orvane
