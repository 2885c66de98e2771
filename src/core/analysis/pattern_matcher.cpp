/*
 * Compiles a fixed pattern list into a state table and runs texts through it, one table load per
 * byte. The constructor groups bytes into classes, builds a trie, completes it breadth-first and
 * flattens it into pre-multiplied rows. Scans wrap their texts in lanes, which `run_lanes`
 * advances up to four at a time through `step_lanes`; a flagged transition goes to `report`, which
 * merges the pattern set of that state into the hits of the lane. Scanning leaves the tables
 * unchanged, so lanes can share them freely.
 */
#include "core/analysis/pattern_matcher.h"

#include <algorithm>
#include <bit>
#include <deque>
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

// Shifting drops the bits below `index`, so the count of trailing zeros is the distance to the
// next hit. With begin 70 and bit 130 set, word 1 shifted by 6 is zero, the index moves to 128,
// and word 2 yields 128 + 2. `end` must not exceed `CAPACITY`, or the read leaves the array.
std::optional<std::size_t> PatternHits::first_in(std::size_t begin, std::size_t end) const
{
    for (std::size_t index = begin; index < end;) {
        const std::size_t word_index = index / 64;
        std::uint64_t word = words_[word_index] >> (index % 64);
        if (word != 0) {
            const std::size_t found = index + static_cast<std::size_t>(std::countr_zero(word));
            // A first hit at or past `end` settles the search, since later bits are higher still.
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

    // Folded text holds no upper-case letters, so such patterns are left out of the automaton.
    // They keep their index, which simply never gets set.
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
        if (!can_occur(pattern)) {
            continue;
        }
        for (const unsigned char ch : pattern) {
            if (byte_class_[ch] == 0) {
                byte_class_[ch] = static_cast<std::uint8_t>(class_count_++);
            }
        }
    }
    // Must follow the class assignment, because it copies the classes the lower-case letters ended
    // up with.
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
        // An empty pattern has no path in the trie. Recording it in `always_`, the starting value
        // of each scan, also keeps the root state free of output.
        if (pattern.empty()) {
            always_.set(index);
            continue;
        }
        longest_ = std::max(longest_, pattern.size());
        std::size_t state = 0;
        for (const unsigned char ch : pattern) {
            const auto cls = byte_class_[ch];
            if (next[state][cls] < 0) {
                // The number is stored before `next` grows, since growing may move its rows.
                next[state][cls] = static_cast<std::int32_t>(next.size());
                next.emplace_back(class_count_, -1);
                out.emplace_back();
            }
            state = static_cast<std::size_t>(next[state][cls]);
        }
        out[state].set(index);
    }
    // Breadth-first: failure links, merged outputs and the complete transition table (in states).
    const std::size_t state_count = next.size();
    // For each state, the state of the longest proper suffix of its text that also begins some
    // pattern; 0 is the root.
    std::vector<std::size_t> fail(state_count, 0);
    std::vector<std::size_t> goes_to(state_count * class_count_, 0);
    std::deque<std::size_t> queue;
    for (std::size_t cls = 0; cls < class_count_; ++cls) {
        if (next[0][cls] >= 0) {
            const auto child = static_cast<std::size_t>(next[0][cls]);
            goes_to[cls] = child;
            queue.push_back(child);
        }
    }
    while (!queue.empty()) {
        const std::size_t state = queue.front();
        queue.pop_front();
        // The fallback state is shallower, so breadth-first order guarantees that its outputs and
        // transitions are already complete. With "she" and "he", the end state of "she" takes over
        // the hit for "he" here.
        out[state] |= out[fail[state]];
        for (std::size_t cls = 0; cls < class_count_; ++cls) {
            const std::size_t fallback = goes_to[fail[state] * class_count_ + cls];
            if (next[state][cls] >= 0) {
                const auto child = static_cast<std::size_t>(next[state][cls]);
                fail[child] = fallback;
                goes_to[state * class_count_ + cls] = child;
                queue.push_back(child);
            } else {
                goes_to[state * class_count_ + cls] = fallback;
            }
        }
    }
    // Row numbers must stay below the top bit, which is used as the report flag.
    if (state_count * class_count_ >= REPORTS) {
        throw std::length_error("MultiPatternMatcher: patterns too long");
    }

    // Entry 0 of `outputs_` is the empty set it starts with, so index 0 can mean that a state
    // reports nothing.
    output_of_.assign(state_count, 0);
    for (std::size_t state = 0; state < state_count; ++state) {
        if (!out[state].empty()) {
            output_of_[state] = static_cast<std::uint32_t>(outputs_.size());
            outputs_.push_back(out[state]);
        }
    }
    transitions_.resize(goes_to.size());
    for (std::size_t i = 0; i < goes_to.size(); ++i) {
        const std::size_t target = goes_to[i];
        // With 5 classes, target state 3 is stored as row 15, plus the flag if that state has
        // output.
        transitions_[i] = static_cast<std::uint32_t>(target * class_count_) | (output_of_[target] != 0 ? REPORTS : 0);
    }
}

/// One text being scanned: where it stands and what it has found.
struct MultiPatternMatcher::Lane {
    // A lane is finished when `next` equals `end`; `row` carries the automaton state from one
    // round to the next.
    const unsigned char* next = nullptr;
    const unsigned char* end = nullptr;
    std::uint32_t row = 0;
    PatternHits* hits = nullptr;
};

[[gnu::noinline]] void MultiPatternMatcher::report(PatternHits& hits, std::uint32_t row) const
{
    hits |= outputs_[output_of_[row / class_count_]];
}

// Advances N lanes by `steps` bytes without checking `end`, so every lane must have at least that
// many left.
template <std::size_t N>
void MultiPatternMatcher::step_lanes(Lane* lanes, std::size_t steps) const
{
    // Lane state in locals, so that it stays in registers across the unrolled lanes.
    const std::uint32_t* const table = transitions_.data();
    const std::uint8_t* const classes = byte_class_.data();
    const unsigned char* text[N];
    std::uint32_t row[N];
    for (std::size_t l = 0; l < N; ++l) {
        text[l] = lanes[l].next;
        row[l] = lanes[l].row;
    }
    for (std::size_t i = 0; i < steps; ++i) {
#pragma GCC unroll 4
        for (std::size_t l = 0; l < N; ++l) {
            const std::uint32_t step = table[row[l] + classes[text[l][i]]];
            // The flag must be removed before the value serves as a row again, or the next lookup
            // would leave the table.
            row[l] = step & ~REPORTS;
            if (step & REPORTS) [[unlikely]] {
                report(*lanes[l].hits, row[l]);
            }
        }
    }
    for (std::size_t l = 0; l < N; ++l) {
        lanes[l].next += steps;
        lanes[l].row = row[l];
    }
}

// Each round advances a group by its shortest remainder, so at least one lane finishes and the
// loop ends. Lanes with 5, 9 and 12 bytes take rounds of 5, 4 and 3 steps.
void MultiPatternMatcher::run_lanes(Lane* lanes, std::size_t count) const
{
    while (count > 0) {
        const std::size_t group = std::min<std::size_t>(count, 4);
        std::size_t steps = static_cast<std::size_t>(lanes[0].end - lanes[0].next);
        for (std::size_t l = 1; l < group; ++l) {
            steps = std::min(steps, static_cast<std::size_t>(lanes[l].end - lanes[l].next));
        }
        switch (group) {
        case 4:
            step_lanes<4>(lanes, steps);
            break;
        case 3:
            step_lanes<3>(lanes, steps);
            break;
        case 2:
            step_lanes<2>(lanes, steps);
            break;
        default:
            step_lanes<1>(lanes, steps);
            break;
        }
        // Finished lanes make room for waiting ones.
        for (std::size_t l = 0; l < std::min(group, count);) {
            if (lanes[l].next == lanes[l].end) {
                // The last lane moves into this slot, and `l` stays put because that lane may be
                // finished too.
                lanes[l] = lanes[--count];
            } else {
                ++l;
            }
        }
    }
}

PatternHits MultiPatternMatcher::scan(std::string_view text) const
{
    PatternHits hits = always_;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    // A long text is read as two overlapping halves side by side; the overlap of one pattern
    // length less one byte lets the second half see every pattern that ends in it.
    const std::size_t overlap = longest_ > 0 ? longest_ - 1 : 0;
    if (text.size() >= 2 * overlap + 16) {
        // With a longest pattern of 10 the overlap is 9, and a 40-byte text gives middle 24: the
        // halves cover bytes 0 to 23 and 15 to 39. A pattern found by both halves sets the same
        // bit twice, which changes nothing.
        const std::size_t middle = (text.size() + overlap) / 2;
        Lane lanes[2] = {{begin, begin + middle, 0, &hits}, {begin + middle - overlap, end, 0, &hits}};
        run_lanes(lanes, 2);
    } else if (!text.empty()) {
        Lane lane{begin, end, 0, &hits};
        run_lanes(&lane, 1);
    }
    return hits;
}

void MultiPatternMatcher::scan_each(std::span<const std::string_view> texts, std::span<PatternHits> hits) const
{
    constexpr std::size_t BATCH = 16;
    Lane lanes[BATCH];
    std::size_t count = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        hits[i] = always_;
        if (texts[i].empty()) {
            continue;
        }
        const auto* begin = reinterpret_cast<const unsigned char*>(texts[i].data());
        // `run_lanes` reorders the lanes, so each one carries the address of its own result.
        lanes[count++] = Lane{begin, begin + texts[i].size(), 0, &hits[i]};
        if (count == BATCH) {
            run_lanes(lanes, count);
            count = 0;
        }
    }
    // Scans the last partial batch; a count of 0 does nothing.
    run_lanes(lanes, count);
}

} // namespace orvane
