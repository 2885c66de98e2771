/*
 * Queues Firestore documents as JSON writes and sends them to the local emulator over its REST
 * interface. The seeding methods build a document path and fields and pass them to put(), which
 * converts the fields and adds to one shared queue. That queue goes out when it reaches 400
 * writes, on commit(), before documents() reads, or on destruction. The emulator is held by
 * reference, so it must outlive the seed.
 */
#pragma once

#include "cloud_peers.h"

#include "core/cloud/firestore_codec.h"

#include <httplib.h>

#include <string>
#include <vector>

namespace orvane::test {

/**
 * Writes organisations, memberships, sites and client assignments into the Firestore emulator in
 * batches of one commit each (bypassing rules), and reads documents back.
 */
class WorkspaceSeed {
public:
    using Json = nlohmann::ordered_json;

    explicit WorkspaceSeed(FirestoreEmulator& emulator) : emulator_(emulator) {}
    // A seed built as a temporary and chained therefore sends its remaining writes at the end of
    // the statement.
    ~WorkspaceSeed() { commit(); }

    WorkspaceSeed& org(const std::string& id, const std::string& name)
    {
        return put("organizations/" + id, Json{{"name", name}, {"settings", Json{{"plan", "team"}}}});
    }
    /// A membership; an empty role leaves the field out.
    WorkspaceSeed& member(const std::string& uid, const std::string& org_id, const std::string& role)
    {
        Json fields{{"userId", uid}, {"organizationId", org_id}};
        if (!role.empty()) {
            fields["role"] = role;
        }
        // The id is built from the pair, so seeding the same user and organisation again replaces
        // the membership instead of adding a second one.
        return put("organization_members/" + uid + "_" + org_id, fields);
    }
    WorkspaceSeed& site(const std::string& org_id, const std::string& site_id, const Json& fields)
    {
        return put("organizations/" + org_id + "/sites/" + site_id, fields);
    }
    WorkspaceSeed& site(const std::string& org_id, const std::string& site_id, const std::string& url,
                        const std::string& name)
    {
        return site(org_id, site_id, Json{{"url", url}, {"name", name}});
    }
    WorkspaceSeed& assign(const std::string& uid, const std::string& org_id, const std::string& site_id)
    {
        return put("site_members/" + uid + "_" + org_id + "_" + site_id,
                   Json{{"userId", uid}, {"organizationId", org_id}, {"siteId", site_id}});
    }

    WorkspaceSeed& put(const std::string& path, const Json& data)
    {
        // The converter wraps its result in "fields", so the inner map is taken out to avoid
        // nesting it twice. With no update mask, the write replaces the whole document.
        writes_.push_back(
            Json{{"update", Json{{"name", resource(path)}, {"fields", firestore::_to_firestore(data)["fields"]}}}});
        // With 1000 puts, two batches of 400 leave here and 200 wait for a later commit().
        if (writes_.size() == 400) {
            commit();
        }
        return *this;
    }

    void commit()
    {
        if (writes_.empty()) {
            return;
        }
        httplib::Client client("127.0.0.1", emulator_.port);
        client.Post(base_path() + ":commit", {{"Authorization", "Bearer owner"}}, Json{{"writes", writes_}}.dump(),
                    "application/json");
        writes_.clear();
    }

    /// The raw documents of a collection (typed fields as stored), in name order.
    Json documents(const std::string& collection_path)
    {
        // Queued writes go first, so the listing includes them.
        commit();
        httplib::Client client("127.0.0.1", emulator_.port);
        const auto response = client.Get(base_path() + "/" + collection_path, {{"Authorization", "Bearer owner"}});
        if (!response || response->status != 200) {
            return Json::array();
        }
        // Parsing without exceptions turns malformed text into a discarded value, which is not an
        // object and so yields an empty array, as does a reply without "documents".
        const Json body = Json::parse(response->body, nullptr, false);
        return body.is_object() && body.contains("documents") ? body["documents"] : Json::array();
    }

    /// The raw answer to a GET of one document path, body as text.
    std::string raw_document(const std::string& path)
    {
        // Unlike documents(), this does not send the queue: call commit() first to read a document
        // just put. The status is not checked, so an error reply comes back as its body; no reply
        // gives an empty string.
        httplib::Client client("127.0.0.1", emulator_.port);
        const auto response = client.Get(base_path() + "/" + path, {{"Authorization", "Bearer owner"}});
        return response ? response->body : std::string();
    }

    // Document name as used inside a write, without the "/v1/" that base_path() puts in front for
    // URLs. Both must name the same project and database.
    static std::string resource(const std::string& path)
    {
        return "projects/demo-talvorin/databases/talvorin-db/documents/" + path;
    }

private:
    static std::string base_path() { return "/v1/projects/demo-talvorin/databases/talvorin-db/documents"; }

    FirestoreEmulator& emulator_;
    std::vector<Json> writes_;
};

} // namespace orvane::test
