#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    std::size_t size() const { return pattern_count_; }

private:
    std::size_t pattern_count_ = 0;
    std::size_t class_count_ = 1;
    std::array<std::uint8_t, 256> byte_class_{};
    // transitions_[state * class_count_ + class] = next state
    std::vector<std::uint16_t> transitions_{0};
    // output_of_[state] indexes outputs_; 0 means the state reports nothing
    std::vector<std::uint16_t> output_of_{0};
    std::vector<PatternHits> outputs_{PatternHits{}};
    PatternHits always_;
};

} // namespace orvane
