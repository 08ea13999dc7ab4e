#pragma once
// Deterministic mutations of seed inputs for the reader fuzz driver: bit and
// byte flips, interesting values (lengths at their limits), cuts, repeats,
// splices of two seeds and inserted runs. The same seed number always gives
// the same inputs, so a failure found in CI can be replayed by hand.
#include <cstdint>
#include <vector>

namespace readerfuzz {

class Mutator {
public:
    explicit Mutator(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    // A new input made from one or two of the seeds.
    std::vector<uint8_t> next(const std::vector<std::vector<uint8_t>>& seeds) {
        std::vector<uint8_t> input = seeds[pick(seeds.size())];
        const size_t rounds = 1 + pick(6);
        for (size_t r = 0; r < rounds; ++r)
            mutate(input, seeds);
        if (input.size() > MAX_INPUT)
            input.resize(MAX_INPUT);
        return input;
    }

    // Inputs stay small enough for thousands of runs a second.
    static constexpr size_t MAX_INPUT = 64 * 1024;

private:
    uint64_t random() {
        // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    size_t pick(size_t n) { return n ? size_t(random() % n) : 0; }

    void mutate(std::vector<uint8_t>& input, const std::vector<std::vector<uint8_t>>& seeds) {
        static const uint32_t interesting[] = {0,          1,          0x7F,       0x80,       0xFF,
                                               0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,
                                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 33,
                                               48,         1024,       16384,      65536,      0x01000000};
        switch (pick(8)) {
        case 0: // flip a bit
            if (!input.empty())
                input[pick(input.size())] ^= uint8_t(1u << pick(8));
            break;
        case 1: // a random byte
            if (!input.empty())
                input[pick(input.size())] = uint8_t(random());
            break;
        case 2: { // an interesting 8-, 16- or 32-bit value, either byte order
            if (input.empty())
                break;
            const uint32_t value = interesting[pick(sizeof interesting / sizeof interesting[0])];
            const size_t width = size_t(1) << pick(3);
            const size_t at = pick(input.size());
            const bool big = pick(2) != 0;
            for (size_t i = 0; i < width && at + i < input.size(); ++i) {
                const size_t shift = big ? (width - 1 - i) * 8 : i * 8;
                input[at + i] = uint8_t(value >> shift);
            }
            break;
        }
        case 3: // cut the end
            input.resize(pick(input.size() + 1));
            break;
        case 4: { // remove a range
            if (input.empty())
                break;
            const size_t at = pick(input.size());
            const size_t n = 1 + pick(std::min<size_t>(input.size() - at, 64));
            input.erase(input.begin() + long(at), input.begin() + long(at + n));
            break;
        }
        case 5: { // repeat a range
            if (input.empty())
                break;
            const size_t at = pick(input.size());
            const size_t n = 1 + pick(std::min<size_t>(input.size() - at, 256));
            const std::vector<uint8_t> part(input.begin() + long(at), input.begin() + long(at + n));
            const size_t times = 1 + pick(8);
            for (size_t t = 0; t < times; ++t)
                input.insert(input.begin() + long(at), part.begin(), part.end());
            break;
        }
        case 6: { // splice with another seed
            const std::vector<uint8_t>& other = seeds[pick(seeds.size())];
            const size_t keep = pick(input.size() + 1);
            const size_t from = pick(other.size() + 1);
            input.resize(keep);
            input.insert(input.end(), other.begin() + long(from), other.end());
            break;
        }
        default: { // insert a run of one byte
            const size_t at = pick(input.size() + 1);
            const uint8_t byte = pick(2) ? uint8_t(random()) : uint8_t(pick(2) ? 0 : 0xFF);
            input.insert(input.begin() + long(at), 1 + pick(32), byte);
            break;
        }
        }
    }

    uint64_t state;
};

} // namespace readerfuzz
