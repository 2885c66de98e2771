/*
 * Compiles a list of byte patterns into a state machine, then runs texts through it to learn which
 * pattern indexes occur. The constructor works in a fixed order: byte classes, a trie over them,
 * then a breadth-first pass that fills one flat transition table, and last the compact output
 * lists. Scanning only reads these tables, with one step per byte and a merge in states that
 * report something. Results are bit sets indexed by a pattern's place in the caller's list.
 */
#include "core/pattern_matcher.h"

#include <bit>
#include <deque>
#include <limits>
#include <stdexcept>

namespace orvane {

bool PatternHits::empty() const
{
    for (const auto word : words_) {
        if (word != 0) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> PatternHits::first_in(std::size_t begin, std::size_t end) const
{
    // The range is walked word by word; end must not exceed CAPACITY, and an empty range gives
    // nothing.
    for (std::size_t index = begin; index < end;) {
        const std::size_t word_index = index / 64;
        // The shift drops the bits below index, so the trailing zeros count the distance from it.
        // With begin 70 and bit 75 set, word 1 is shifted by 6, bit 5 remains, and 70 + 5 = 75.
        std::uint64_t word = words_[word_index] >> (index % 64);
        if (word != 0) {
            const std::size_t found = index + static_cast<std::size_t>(std::countr_zero(word));
            // The word can hold bits past the range; if its lowest one is already too high, no
            // later one can qualify.
            return found < end ? std::optional<std::size_t>(found) : std::nullopt;
        }
        index = (word_index + 1) * 64;
    }
    return std::nullopt;
}

namespace {

bool is_ascii_upper(unsigned char ch)
{
    return ch >= 'A' && ch <= 'Z';
}

} // namespace

MultiPatternMatcher::MultiPatternMatcher(const std::vector<std::string>& patterns, bool fold_case)
    : pattern_count_(patterns.size())
{
    if (patterns.size() > PatternHits::CAPACITY) {
        throw std::length_error("MultiPatternMatcher: too many patterns");
    }

    auto can_occur = [fold_case](const std::string& pattern) {
        if (!fold_case) {
            return true;
        }
        for (const unsigned char ch : pattern) {
            if (is_ascii_upper(ch)) {
                return false;
            }
        }
        return true;
    };

    // Byte classes: one per byte value used by some pattern, class 0 for every other byte. Folding
    // maps upper-case letters onto the class of their lower-case form.
    for (const auto& pattern : patterns) {
        // Skipped patterns get no states but keep their index, so hits still line up with the
        // caller's list.
        if (!can_occur(pattern)) {
            continue;
        }
        for (const unsigned char ch : pattern) {
            if (byte_class_[ch] == 0) {
                byte_class_[ch] = static_cast<std::uint8_t>(class_count_++);
            }
        }
    }
    if (fold_case) {
        for (unsigned char ch = 'A'; ch <= 'Z'; ++ch) {
            byte_class_[ch] = byte_class_[ch - 'A' + 'a'];
        }
    }

    // Trie over byte classes.
    std::vector<std::vector<std::int32_t>> next(1, std::vector<std::int32_t>(class_count_, -1));
    std::vector<PatternHits> out(1);
    for (std::size_t index = 0; index < patterns.size(); ++index) {
        const auto& pattern = patterns[index];
        if (!can_occur(pattern)) {
            continue;
        }
        if (pattern.empty()) {
            // An empty pattern would end at the root, whose output scan would miss for an empty
            // text, so it joins the starting set instead.
            always_.set(index);
            continue;
        }
        std::size_t state = 0;
        for (const unsigned char ch : pattern) {
            const auto cls = byte_class_[ch];
            if (next[state][cls] < 0) {
                // The number is taken before the row is added, so it equals the new row's index;
                // out grows in step.
                next[state][cls] = static_cast<std::int32_t>(next.size());
                next.emplace_back(class_count_, -1);
                out.emplace_back();
            }
            state = static_cast<std::size_t>(next[state][cls]);
        }
        out[state].set(index);
    }
    // State numbers are narrowed to 16 bits below, so a larger trie must be refused first.
    if (next.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw std::length_error("MultiPatternMatcher: patterns too long");
    }

    // Breadth-first: failure links, merged outputs and the complete transition table.
    const std::size_t state_count = next.size();
    std::vector<std::size_t> fail(state_count, 0);
    transitions_.assign(state_count * class_count_, 0);
    std::deque<std::size_t> queue;
    for (std::size_t cls = 0; cls < class_count_; ++cls) {
        if (next[0][cls] >= 0) {
            const auto child = static_cast<std::size_t>(next[0][cls]);
            transitions_[cls] = static_cast<std::uint16_t>(child);
            queue.push_back(child);
        }
    }
    while (!queue.empty()) {
        const std::size_t state = queue.front();
        queue.pop_front();
        // The failure state is shallower, so breadth-first order has already completed its outputs
        // and its transition row. With "she" and "he", the state after "she" fails to the one
        // after "he" and reports both.
        out[state] |= out[fail[state]];
        for (std::size_t cls = 0; cls < class_count_; ++cls) {
            const std::size_t fallback = transitions_[fail[state] * class_count_ + cls];
            if (next[state][cls] >= 0) {
                const auto child = static_cast<std::size_t>(next[state][cls]);
                fail[child] = fallback;
                transitions_[state * class_count_ + cls] = static_cast<std::uint16_t>(child);
                queue.push_back(child);
            } else {
                transitions_[state * class_count_ + cls] = static_cast<std::uint16_t>(fallback);
            }
        }
    }

    output_of_.assign(state_count, 0);
    for (std::size_t state = 0; state < state_count; ++state) {
        if (!out[state].empty()) {
            // outputs_ starts with an empty entry at 0, so the first reporting state gets 1 and 0
            // stays free to mean no output.
            output_of_[state] = static_cast<std::uint16_t>(outputs_.size());
            outputs_.push_back(out[state]);
        }
    }
}

PatternHits MultiPatternMatcher::scan(std::string_view text) const
{
    PatternHits hits = always_;
    std::size_t state = 0;
    const std::uint16_t* table = transitions_.data();
    const std::size_t classes = class_count_;
    for (const char ch : text) {
        state = table[state * classes + byte_class_[static_cast<unsigned char>(ch)]];
        if (const auto output = output_of_[state]) {
            hits |= outputs_[output];
        }
    }
    return hits;
}

} // namespace orvane
