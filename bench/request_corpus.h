/*
 * Produces an endless series of made-up request entries as JSON, for benchmarks that need
 * realistic input without a recording. Each entry joins a URL with its resource type and, drawn
 * separately, an initiator that is null, the page itself or a script stack. All choices come from
 * one seeded random engine, so the same seed and the same calls in the same order repeat the same
 * corpus with one compiler and standard library. The scripts named in stack frames are drawn once,
 * at first use, and then stay fixed for the object's life.
 */
#pragma once

// A deterministic corpus of captured requests shaped like those of real retail and media pages:
// vendor tags and collection calls with long query strings, the site's own API calls, unknown
// third parties, infrastructure and noise, with parser and script initiators whose stacks carry
// asynchronous parent chains of several frames. URLs are lower-cased, as page capture stores them.

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace orvane::bench {

using Json = nlohmann::ordered_json;

// The host appears again as literal text in the first-party URLs and in page_param(), so a change
// here has to be made there too.
inline constexpr const char* SITE = "shop-example.com";
// Serves as the URL of parser initiators; page_param() holds the same address in percent-encoded
// form.
inline constexpr const char* PAGE = "https://www.shop-example.com/collections/summer-sale";

// Every draw advances the shared engine, so one added or removed roll changes all entries after it
// for a given seed, and figures from before and after are then taken on different data. An object
// used from several threads would need a lock.
class RequestCorpus {
public:
    explicit RequestCorpus(unsigned seed) : random_(seed) {}

    /// One captured-request entry (url, type, status_code, initiator, order, body).
    Json next(int order)
    {
        // The URL is drawn on its own, before the initiator, so any kind of URL can come with any
        // kind of initiator.
        const auto [url, type] = pick_url();
        return {{"url", url},     {"type", type},   {"status_code", 200}, {"initiator", pick_initiator()},
                {"order", order}, {"body", nullptr}};
    }

private:
    // Uniform from 0 to n - 1, both included: roll(24) gives 0 to 23. n must be at least 1, or the
    // distribution's range is invalid.
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Built as text because callers ask for up to 18 digits, more than an int holds, and because
    // leading zeros must stay: digits(4) can be "0042".
    std::string digits(int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += static_cast<char>('0' + roll(10));
        }
        return out;
    }
    // The alphabet has no capitals, so the URLs built from it remain lower-cased.
    std::string token(int n)
    {
        static const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += chars[roll(static_cast<int>(chars.size()))];
        }
        return out;
    }
    // The page address as a collection call carries it, with lower-case escapes. The final digit
    // varies the page number, so "%3fpage%3d7" decodes to "?page=7" and ten different values
    // occur.
    std::string page_param()
    {
        return "dl=https%3a%2f%2fwww.shop-example.com%2fcollections%2fsummer-sale%3fpage%3d" + digits(1);
    }

    std::pair<std::string, std::string> pick_url()
    {
        // 24 equally likely values, so 500 requests hold about 21 of each kind. A new case needs a
        // larger bound here, or it is never drawn.
        switch (roll(24)) {
        case 0:
            return {"https://www.googletagmanager.com/gtm.js?id=gtm-abc123&l=datalayer", "script"};
        case 1:
            return {"https://www.googletagmanager.com/gtag/js?id=g-" + token(10) + "&l=datalayer&cx=c", "script"};
        case 2:
            return {"https://www.googletagmanager.com/gtag/js?id=aw-" + digits(9), "script"};
        case 3:
            // The parentheses are needed because ?: binds more loosely than +.
            return {"https://region1.google-analytics.com/g/collect?v=2&tid=g-" + token(10) + "&gtm=45je4" + token(4) +
                        "&_p=" + digits(10) + "&cid=" + digits(9) + "." + digits(10) +
                        "&ul=en-us&sr=1920x1080&en=" + (roll(2) ? "page_view" : "view_item%20list") + "&" +
                        page_param() + "&dt=summer%20sale&sid=" + digits(10) + "&sct=3&seg=1",
                    "ping"};
        case 4:
            return {"https://connect.facebook.net/en_us/fbevents.js", "script"};
        case 5:
            return {"https://www.facebook.com/tr/?id=" + digits(15) + "&ev=pageview&" + page_param() +
                        "&rl=&if=false&ts=" + digits(13) + "&sw=1920&sh=1080&v=2.9.1&r=stable&ec=0&o=4126",
                    "image"};
        case 6:
            return {"https://analytics.tiktok.com/i18n/pixel/events.js?sdkid=" + token(20) + "&lib=ttq", "script"};
        case 7:
            return {"https://px.ads.linkedin.com/collect?v=2&fmt=js&pid=" + digits(7) + "&time=" + digits(13) +
                        "&url=https%3a%2f%2fwww.shop-example.com%2f",
                    "image"};
        case 8:
            return {"https://bat.bing.com/action/0?ti=" + digits(8) + "&tm=gtm002&ver=2&mid=" + token(24) +
                        "&sid=" + token(8) + "&evt=pagelog&p=https%3a%2f%2fwww.shop-example.com%2f",
                    "image"};
        case 9:
            return {"https://static.hotjar.com/c/hotjar-" + digits(7) + ".js?sv=7", "script"};
        case 10:
            return {"https://www.clarity.ms/tag/" + token(10), "script"};
        case 11:
            return {"https://c.contentsquare.net/pageview?pid=" + digits(4) + "&uu=" + token(30) +
                        "&sn=1&pn=3&url=https%3a%2f%2fwww.shop-example.com%2fcollections",
                    "xhr"};
        case 12:
            return {"https://tags.tiqcdn.com/utag/acme/main/prod/utag." + digits(2) + ".js?utv=ut4.46." + digits(12),
                    "script"};
        case 13:
            return {"https://collect.tealiumiq.com/event?tealium_account=acme&tealium_profile=main&tealium_event=" +
                        std::string(roll(2) ? "view" : "add_to_cart"),
                    "beacon"};
        case 14:
            return {"https://googleads.g.doubleclick.net/pagead/viewthroughconversion/" + digits(9) +
                        "/?random=" + digits(10) + "&cv=11&fst=" + digits(13) + "&fmt=3&bg=ffffff&guid=on",
                    "script"};
        case 15:
            return {"https://assets.adobedtm.com/" + token(12) + "/" + token(12) + "/launch-" + token(12) + ".min.js",
                    "script"};
        case 16:
            return {"https://acme.sc.omtrdc.net/b/ss/acmeprod/1/js-2.22.0/s" + digits(12) +
                        "?aqb=1&pe=lnk_o&pev2=" + token(8) + "&g=https%3a%2f%2fwww.shop-example.com%2f",
                    "ping"};
        // Two values share this branch, which makes the site's API calls twice as frequent as any
        // other kind, about 42 in 500.
        case 17:
        case 18:
            return {"https://www.shop-example.com/api/2024-01/graphql.json?operation=" + token(8) +
                        "&variant=" + digits(12),
                    "fetch"};
        case 19:
            return {"https://www.shop-example.com/cart.js?ts=" + digits(13), "xhr"};
        case 20:
            return {"https://cdn.reviews-widget.io/v3/loader.js?key=" + token(16), "script"};
        case 21:
            // The digits are part of the host name, so this one pattern spreads over up to 100
            // different hosts.
            return {"https://pixel.adnetwork-" + digits(2) + ".com/sync?partner=" + token(6) + "&uid=" + token(20),
                    "fetch"};
        case 22:
            return {"https://d3" + token(10) + ".cloudfront.net/assets/widget-" + token(8) + ".js", "script"};
        // Reached only by 23, as the cases above cover 0 to 22.
        default:
            return {"https://code.jquery.com/jquery-3." + digits(1) + "." + digits(1) + ".min.js", "script"};
        }
    }

    /// The page's scripts, as stack frames name them: a site has a fixed set of script URLs.
    const std::string& frame_url()
    {
        // An empty list means not drawn yet. The random parts are taken from the engine at the
        // first script initiator, in the middle of the sequence, and are independent of the ids
        // that pick_url() makes up.
        if (scripts_.empty()) {
            scripts_ = {
                "https://www.googletagmanager.com/gtm.js?id=gtm-abc123&l=datalayer",
                "https://www.googletagmanager.com/gtag/js?id=g-" + token(10) + "&l=datalayer&cx=c",
                "https://connect.facebook.net/en_us/fbevents.js",
                "https://connect.facebook.net/signals/config/" + digits(15) + "?v=2.9.1&r=stable",
                "https://cdn.reviews-widget.io/v3/loader.js?key=" + token(16),
                "https://static.hotjar.com/c/hotjar-" + digits(7) + ".js?sv=7",
                "https://www.shop-example.com/cdn/shop/t/12/assets/theme.min.js?v=" + digits(18),
                "https://www.shop-example.com/cdn/shop/t/12/assets/global.js?v=" + digits(18),
                "https://www.shop-example.com/static/js/main." + token(8) + ".chunk-vendors.bundle.js",
                "https://www.shop-example.com/static/js/runtime." + token(8) + ".bundle.js",
                "https://www.shop-example.com/checkout/web-pixels-manager-setup.js?v=" + digits(10),
                "https://widget.chat-provider.net/widget/" + token(12) + "/bootstrap.js",
            };
        }
        // The reference stays valid because the list is not changed once it has been filled.
        return scripts_[static_cast<std::size_t>(roll(static_cast<int>(scripts_.size())))];
    }

    // One stack section whose frames mostly share a script. A frame draws again one time in three
    // and may hit the same one of the 12 scripts, so about 69% (2/3 + 1/36) carry the common URL.
    Json frames(int count)
    {
        Json list = Json::array();
        const std::string url = frame_url();
        for (int i = 0; i < count; ++i) {
            // Consecutive frames usually sit in the same script.
            list.push_back({{"functionName", "fn" + digits(2)},
                            {"scriptId", digits(3)},
                            {"url", roll(3) == 0 ? frame_url() : url},
                            {"lineNumber", roll(5000)},
                            {"columnNumber", roll(200)}});
        }
        return list;
    }

    // Of 20 values, 0 to 2 give null, 3 to 5 the parser and 6 to 19 a script: 15%, 15% and 70%, or
    // about 75, 75 and 350 of 500 requests.
    Json pick_initiator()
    {
        const int kind = roll(20);
        if (kind < 3) {
            return nullptr;
        }
        if (kind < 6) {
            return {{"type", "parser"}, {"url", PAGE}};
        }
        static const char* const descriptions[] = {"setTimeout", "Promise.then", "Image", "PendingScript"};
        // The top section has 2 to 6 frames and each of the 1 to 4 parents has 1 to 5, so a whole
        // chain runs from 3 to 26 frames.
        Json stack = {{"callFrames", frames(2 + roll(5))}};
        // Points at the innermost section, the one that receives the next parent, so the chain
        // grows in a loop without recursion.
        Json* tail = &stack;
        const int parents = 1 + roll(4);
        for (int i = 0; i < parents; ++i) {
            (*tail)["parent"] = {{"description", descriptions[roll(4)]}, {"callFrames", frames(1 + roll(5))}};
            // The pointer stays valid because later steps add keys only inside the section it
            // points to. Adding a key to an outer section could move its members, as ordered_json
            // keeps them in a vector.
            tail = &(*tail)["parent"];
        }
        return {{"type", "script"}, {"stack", std::move(stack)}};
    }

    std::mt19937 random_;
    // Filled by frame_url() on its first call, and empty until then.
    std::vector<std::string> scripts_;
};

} // namespace orvane::bench
