#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

/// The set of patterns (by index) that occur in one scanned text.
class PatternHits {
public:
    static constexpr std::size_t CAPACITY = 256;

    bool test(std::size_t index) const { return (words_[index / 64] >> (index % 64)) & 1U; }
    void set(std::size_t index) { words_[index / 64] |= std::uint64_t{1} << (index % 64); }
    PatternHits& operator|=(const PatternHits& other)
    {
        for (std::size_t w = 0; w < words_.size(); ++w) {
            words_[w] |= other.words_[w];
        }
        return *this;
    }
    bool empty() const;
    /// The smallest index in [begin, end) that occurred: "first match in table order".
    std::optional<std::size_t> first_in(std::size_t begin, std::size_t end) const;
    bool any_in(std::size_t begin, std::size_t end) const { return first_in(begin, end).has_value(); }

private:
    std::array<std::uint64_t, CAPACITY / 64> words_{};
};

/**
 * Finds which of a fixed list of substrings occur in a text, in one pass over the text
 * (an Aho-Corasick automaton compiled into a transition table over byte classes).
 *
 * With `fold_case` the text is read ASCII-lower-cased, exactly as `text.lower()` followed by plain
 * substring tests would read it: a pattern holding an upper-case ASCII letter can then never
 * occur. An empty pattern occurs in every text. At most `PatternHits::CAPACITY` patterns.
 */
class MultiPatternMatcher {
public:
    MultiPatternMatcher() = default;
    MultiPatternMatcher(const std::vector<std::string>& patterns, bool fold_case);

    PatternHits scan(std::string_view text) const;
    /// `scan` of each text into `hits` (same size). Texts are scanned side by side, which is
    /// several times faster than one after another: each step waits on a table load, and
    /// independent texts fill those waits.
    void scan_each(std::span<const std::string_view> texts, std::span<PatternHits> hits) const;
    std::size_t size() const { return pattern_count_; }

private:
    static constexpr std::uint32_t REPORTS = 0x80000000U;
    struct Lane;
    void run_lanes(Lane* lanes, std::size_t count) const;
    template <std::size_t N>
    void step_lanes(Lane* lanes, std::size_t steps) const;
    void report(PatternHits& hits, std::uint32_t row) const;

    std::size_t pattern_count_ = 0;
    std::size_t longest_ = 0;
    std::size_t class_count_ = 1;
    std::array<std::uint8_t, 256> byte_class_{};
    // transitions_[row + class]: the next state's row (state * class_count_), with REPORTS set
    // when that state completes a pattern. Rows are pre-multiplied to keep the per-byte step short.
    std::vector<std::uint32_t> transitions_{0};
    // output_of_[state] indexes outputs_
    std::vector<std::uint32_t> output_of_{0};
    std::vector<PatternHits> outputs_{PatternHits{}};
    PatternHits always_;
};

} // namespace orvane
