#include "base/deflate.hpp"

#include "base/hot_path.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define TESVAR_DEFLATE_SSE2 1
#endif

namespace tesvar::platform {

namespace {

constexpr size_t kMinRun = 3;
constexpr size_t kMaxRun = 258;
constexpr size_t kBlockTokens = 1 << 15;  // a block adapts its code to about this many symbols
constexpr unsigned kLiteralLengthSymbols = 286;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxCodeLengthBits = 7;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistanceSymbols = 30;
constexpr size_t kWindow = 32768;  // the farthest a match may reach back
// Distances less 1, as the distance codes split them.
constexpr std::array<uint16_t, kDistanceSymbols> kDistanceBase = {
    0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096,
    6144, 8192, 12288, 16384, 24576};
constexpr std::array<uint8_t, kDistanceSymbols> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,
                                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The distance code of a distance less 1: d below 256 at [d], others at [256 + d / 128].
constexpr std::array<uint8_t, 512> kDistanceCode = [] {
    std::array<uint8_t, 512> table{};
    for (uint8_t code = 0; code < kDistanceSymbols; ++code)
        for (unsigned d = kDistanceBase[code]; d < kDistanceBase[code] + (1u << kDistanceExtra[code]); ++d)
            table[d < 256 ? d : 256 + (d >> 7)] = code;
    return table;
}();

// The order in which the code-length code's lengths are sent.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Index into kLengthBase for every match length 3..258.
constexpr std::array<uint8_t, kMaxRun + 1> kLengthIndex = [] {
    std::array<uint8_t, kMaxRun + 1> index{};
    for (uint8_t i = 0; i < 28; ++i)
        for (unsigned length = kLengthBase[i]; length < kLengthBase[i] + (1u << kLengthExtra[i]) && length < kMaxRun; ++length)
            index[length] = i;
    index[kMaxRun] = 28;
    return index;
}();

// Deflate writes bits from the least significant end; bytes go out 8 at a time, so the
// buffer keeps 8 bytes of room past the cursor. Hot loops copy the cursor into a local so
// its state stays in registers.
struct BitCursor {
    uint8_t* p = nullptr;
    uint64_t bits = 0;
    unsigned held = 0;  // at most 7 between calls

    // `value` holds exactly `count` bits, at most 48.
    void put(uint64_t value, unsigned count) {
        bits |= value << held;
        held += count;
        uint64_t word = bits;
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        std::memcpy(p, &word, 8);
        const unsigned bytes = held >> 3;
        p += bytes;
        bits >>= bytes * 8;  // held < 64, so bytes < 8
        held &= 7;
    }
    // Adds of at most 56 bits in all between flushes: the hot path flushes once per pair.
    void add(uint32_t value, unsigned count) {
        bits |= uint64_t{value} << held;
        held += count;
    }
    void flush() { put(0, 0); }
    void align() {
        if (held) put(0, 8 - held);
    }
    void bytes(const uint8_t* data, size_t size) {  // after align()
        std::memcpy(p, data, size);
        p += size;
    }
};

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) { cursor.p = out_.data(); }

    // Room for `more` bytes past the cursor.
    void reserve(size_t more) {
        const size_t used = static_cast<size_t>(cursor.p - out_.data());
        if (out_.size() >= used + more + 16) return;
        out_.resize(std::max(out_.size() * 3 / 2, used + more + 16));
        cursor.p = out_.data() + used;
    }
    void finish() {
        cursor.align();
        out_.resize(static_cast<size_t>(cursor.p - out_.data()));
    }

    BitCursor cursor;

private:
    std::vector<uint8_t>& out_;
};

// Code lengths of a minimum-redundancy code for frequencies sorted ascending, computed in
// place (Moffat and Katajainen): on return a[i] is the length of the i-th symbol.
void minimum_redundancy(uint32_t* a, int n) {
    if (n == 1) {
        a[0] = 1;
        return;
    }
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1, used = 0, depth = 0;
    root = n - 2;
    int next = n - 1;
    while (available > 0) {
        while (root >= 0 && static_cast<int>(a[root]) == depth) {
            ++used;
            --root;
        }
        while (available > used) {
            a[next--] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

// Huffman code lengths of at most `limit` bits; unused symbols get 0. The code is always
// complete: a lone symbol gets a partner.
void code_lengths(const uint32_t* frequency, unsigned symbols, unsigned limit, uint8_t* lengths) {
    struct Entry {
        uint32_t frequency;
        uint16_t symbol;
    };
    std::array<Entry, kLiteralLengthSymbols> used;
    unsigned count = 0;
    for (unsigned s = 0; s < symbols; ++s) {
        lengths[s] = 0;
        if (frequency[s]) used[count++] = {frequency[s], static_cast<uint16_t>(s)};
    }
    if (count == 0) return;
    if (count == 1) {
        lengths[used[0].symbol] = 1;
        lengths[used[0].symbol == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(used.begin(), used.begin() + count, [](const Entry& a, const Entry& b) {
        return a.frequency != b.frequency ? a.frequency < b.frequency : a.symbol < b.symbol;
    });
    std::array<uint32_t, kLiteralLengthSymbols> depth;
    for (unsigned i = 0; i < count; ++i) depth[i] = used[i].frequency;
    minimum_redundancy(depth.data(), static_cast<int>(count));

    // Lengths past the limit are folded back while keeping the Kraft sum exact.
    std::array<uint32_t, 33> per_length{};
    for (unsigned i = 0; i < count; ++i) ++per_length[std::min<uint32_t>(depth[i], 32)];
    for (unsigned l = limit + 1; l <= 32; ++l) per_length[limit] += std::exchange(per_length[l], 0);
    uint32_t kraft = 0;
    for (unsigned l = 1; l <= limit; ++l) kraft += per_length[l] << (limit - l);
    while (kraft > (1u << limit)) {
        --per_length[limit];
        for (unsigned l = limit - 1; l > 0; --l) {
            if (per_length[l]) {
                --per_length[l];
                per_length[l + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    unsigned next = count;  // the most frequent symbols get the shortest codes
    for (unsigned l = 1; l <= limit; ++l)
        for (uint32_t k = per_length[l]; k > 0; --k) lengths[used[--next].symbol] = static_cast<uint8_t>(l);
}

uint16_t reverse_bits(uint16_t code, unsigned length) {
    uint16_t reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = static_cast<uint16_t>(reversed << 1 | (code & 1));
    return reversed;
}

// Canonical codes for `lengths`, bit-reversed for the writer.
void canonical_codes(const uint8_t* lengths, unsigned symbols, uint16_t* codes) {
    std::array<uint16_t, kMaxCodeBits + 2> count{}, next{};
    for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    uint16_t code = 0;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = static_cast<uint16_t>((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (unsigned s = 0; s < symbols; ++s)
        codes[s] = lengths[s] ? reverse_bits(next[lengths[s]]++, lengths[s]) : 0;
}

// The symbols of one block, gathered by the parser.
struct Block {
    // < 256: a literal; else 256 + match length - 3, its distance in `distances`.
    std::unique_ptr<uint16_t[]> tokens{new uint16_t[kBlockTokens]};
    std::unique_ptr<uint16_t[]> distances{new uint16_t[kBlockTokens]};
    size_t count = 0;
    size_t matches = 0;
    std::array<uint32_t, kLiteralLengthSymbols> frequency{};
    std::array<uint32_t, kDistanceSymbols> distance_frequency{};
    uint64_t extra_bits = 0;  // of the match lengths and distances

    void reset() {
        count = matches = 0;
        frequency.fill(0);
        distance_frequency.fill(0);
        extra_bits = 0;
    }
};

// The code lengths of both alphabets, run-length coded with symbols 16, 17 and 18.
struct LengthsHeader {
    std::vector<std::pair<uint8_t, uint8_t>> items;  // symbol, extra value
    std::array<uint32_t, 19> frequency{};

    void add(uint8_t symbol, uint8_t extra = 0) {
        items.emplace_back(symbol, extra);
        ++frequency[symbol];
    }
    explicit LengthsHeader(const std::vector<uint8_t>& lengths) {
        size_t i = 0;
        while (i < lengths.size()) {
            const uint8_t length = lengths[i];
            size_t run = 1;
            while (i + run < lengths.size() && lengths[i + run] == length) ++run;
            i += run;
            if (length == 0) {
                while (run >= 11) {
                    const size_t take = std::min<size_t>(run, 138);
                    add(18, static_cast<uint8_t>(take - 11));
                    run -= take;
                }
                if (run >= 3) {
                    add(17, static_cast<uint8_t>(run - 3));
                    run = 0;
                }
                while (run--) add(0);
            } else {
                add(length);
                --run;
                while (run >= 3) {
                    const size_t take = std::min<size_t>(run, 6);
                    add(16, static_cast<uint8_t>(take - 3));
                    run -= take;
                }
                while (run--) add(length);
            }
        }
    }
};

constexpr unsigned extra_bits_of(uint8_t code_length_symbol) {
    return code_length_symbol == 16 ? 2 : code_length_symbol == 17 ? 3 : code_length_symbol == 18 ? 7 : 0;
}

// Writes the block with codes fitted to its symbols. Huffman codes of random bytes take
// 8 bits a byte, so a block is never much larger than its input.
TESVAR_HOT_PATH void write_block(BitWriter& out, Block& block, bool final) {
    block.frequency[kEndOfBlock] = 1;
    std::array<uint8_t, kLiteralLengthSymbols> lengths;
    code_lengths(block.frequency.data(), kLiteralLengthSymbols, kMaxCodeBits, lengths.data());
    std::array<uint16_t, kLiteralLengthSymbols> codes;
    canonical_codes(lengths.data(), kLiteralLengthSymbols, codes.data());
    std::array<uint8_t, kDistanceSymbols> distance_lengths;
    code_lengths(block.distance_frequency.data(), kDistanceSymbols, kMaxCodeBits, distance_lengths.data());
    if (!block.matches) distance_lengths[0] = distance_lengths[1] = 1;  // a code must be sent all the same
    std::array<uint16_t, kDistanceSymbols> distance_codes;
    canonical_codes(distance_lengths.data(), kDistanceSymbols, distance_codes.data());

    unsigned literal_codes = kLiteralLengthSymbols;
    while (literal_codes > 257 && lengths[literal_codes - 1] == 0) --literal_codes;
    unsigned distance_count = kDistanceSymbols;
    while (distance_count > 1 && distance_lengths[distance_count - 1] == 0) --distance_count;
    std::vector<uint8_t> all_lengths(lengths.begin(), lengths.begin() + literal_codes);
    all_lengths.insert(all_lengths.end(), distance_lengths.begin(), distance_lengths.begin() + distance_count);
    const LengthsHeader header(all_lengths);
    std::array<uint8_t, 19> header_lengths;
    code_lengths(header.frequency.data(), 19, kMaxCodeLengthBits, header_lengths.data());
    std::array<uint16_t, 19> header_codes;
    canonical_codes(header_lengths.data(), 19, header_codes.data());
    unsigned header_count = 19;
    while (header_count > 4 && header_lengths[kCodeLengthOrder[header_count - 1]] == 0) --header_count;

    uint64_t bits = 3 + 5 + 5 + 4 + 3 * header_count + block.extra_bits;
    for (const auto& [symbol, extra] : header.items) bits += header_lengths[symbol] + extra_bits_of(symbol);
    for (unsigned s = 0; s < kLiteralLengthSymbols; ++s) bits += uint64_t{block.frequency[s]} * lengths[s];
    for (unsigned s = 0; s < kDistanceSymbols; ++s) bits += uint64_t{block.distance_frequency[s]} * distance_lengths[s];

    // Each token's bit string, its size in the top byte: a literal's code, or a match
    // length's code with its extra bits.
    std::array<uint32_t, 256 + kMaxRun - kMinRun + 1> emitted{};
    for (unsigned literal = 0; literal < 256; ++literal) emitted[literal] = codes[literal] | uint32_t{lengths[literal]} << 24;
    for (size_t length = kMinRun; length <= kMaxRun; ++length) {
        const uint8_t index = kLengthIndex[length];
        const unsigned symbol = 257 + index;
        const uint32_t value = codes[symbol] | uint32_t(length - kLengthBase[index]) << lengths[symbol];
        emitted[256 + length - kMinRun] = value | uint32_t(lengths[symbol] + kLengthExtra[index]) << 24;
    }

    out.reserve(bits / 8 + 16);
    BitCursor c = out.cursor;
    c.put(final ? 1 : 0, 1);
    c.put(2, 2);  // dynamic Huffman codes
    c.put(literal_codes - 257, 5);
    c.put(distance_count - 1, 5);
    c.put(header_count - 4, 4);
    for (unsigned i = 0; i < header_count; ++i) c.put(header_lengths[kCodeLengthOrder[i]], 3);
    for (const auto& [symbol, extra] : header.items) {
        c.put(header_codes[symbol], header_lengths[symbol]);
        if (const unsigned n = extra_bits_of(symbol)) c.put(extra, n);
    }
    const uint16_t* tokens = block.tokens.get();
    const uint16_t* distances = block.distances.get();
    size_t t = 0, m = 0;
    while (t < block.count) {
        const uint16_t token = tokens[t];
        if (token < 256) {
            c.add(emitted[token] & 0xFFFFFF, emitted[token] >> 24);
            // Two literals (at most 30 bits) share a flush.
            if (t + 1 < block.count && tokens[t + 1] < 256) {
                c.add(emitted[tokens[t + 1]] & 0xFFFFFF, emitted[tokens[t + 1]] >> 24);
                ++t;
            }
            c.flush();
            ++t;
            continue;
        }
        // A match: at most 20 bits of length and 28 of distance.
        const uint32_t length = emitted[token];
        const unsigned distance = distances[m++];  // minus 1
        const unsigned code = kDistanceCode[distance < 256 ? distance : 256 + (distance >> 7)];
        const uint64_t distance_bits =
            distance_codes[code] | uint64_t(distance - kDistanceBase[code]) << distance_lengths[code];
        c.put((length & 0xFFFFFF) | distance_bits << (length >> 24),
              (length >> 24) + distance_lengths[code] + kDistanceExtra[code]);
        ++t;
    }
    c.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    out.cursor = c;
}

// How many bytes from `p` on equal `value`, at most `limit`.
size_t run_length(const uint8_t* p, size_t limit, uint8_t value) {
    size_t n = 0;
#ifdef TESVAR_DEFLATE_SSE2
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    while (n + 16 <= limit) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) & 0xFFFF;
        if (differ) return n + std::countr_zero(differ);
        n += 16;
    }
#endif
    while (n < limit && p[n] == value) ++n;
    return n;
}

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

uint64_t load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// How many bytes from `a` and `b` on are equal, at most `limit`.
size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        const uint64_t differ = load64(a + n) ^ load64(b + n);
        if (differ) {
            if constexpr (std::endian::native == std::endian::little) return n + std::countr_zero(differ) / 8;
            return n + std::countl_zero(differ) / 8;
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Filtered rows make cheap literals: a match shorter than 8 bytes saves too little to pay for
// its codes. The search looks at every second byte (a match found may reach back over the
// byte skipped), which halves its work at no cost in size on screen content.
constexpr size_t kMinLiteralMatch = 8;
constexpr size_t kProbeStep = 2;
constexpr unsigned kHashBits = 14;  // 64 KiB of table: it stays in the cache

uint32_t hash4(uint32_t bytes) { return (bytes * 2654435761u) >> (32 - kHashBits); }

}  // namespace

struct FastDeflater::State {
    std::vector<uint8_t> out;
    BitWriter writer{out};
    Block block;
    uint32_t adler = 1;
    // The input from stream position `base` on: at least the last kWindow bytes before the
    // piece being parsed, then the piece.
    std::vector<uint8_t> window;
    size_t history = 0;
    uint64_t base = 0;
    // The latest stream position at which each hash of 4 bytes was seen, modulo 2^32: a
    // candidate is always checked against the bytes themselves, so an old entry costs nothing
    // but a failed comparison.
    std::vector<uint32_t> seen = std::vector<uint32_t>(size_t{1} << kHashBits, 0);

    explicit State(size_t expected) : out(expected / 4 + 1024) {
        writer.cursor.p = out.data();
        writer.cursor.put(0x78, 8);  // deflate, 32 KiB window
        writer.cursor.put(0x01, 8);  // fastest setting; header check bits
    }

    TESVAR_HOT_PATH void parse(size_t from, size_t to);
};

// Greedy matching in one pass: a run of the previous byte (distance 1) is taken first, then
// the latest earlier place with the same 4 bytes. Where nothing matches for a while the search
// steps faster, so noise (photos) costs little.
void FastDeflater::State::parse(size_t from, size_t to) {
    uint8_t* const w = window.data();
    uint16_t* const tokens = block.tokens.get();
    uint16_t* const distances = block.distances.get();
    uint32_t* const frequency = block.frequency.data();
    uint32_t* const distance_frequency = block.distance_frequency.data();
    uint32_t* const table = seen.data();
    size_t count = block.count, matches = block.matches;
    uint64_t extra_bits = block.extra_bits;
    auto room = [&](size_t more) {
        if (count + more <= kBlockTokens) return;
        block.count = count;
        block.matches = matches;
        block.extra_bits = extra_bits;
        write_block(writer, block, false);
        block.reset();
        count = matches = 0;
        extra_bits = 0;
    };
    auto match = [&](size_t length, size_t distance) {
        room(1);
        tokens[count++] = static_cast<uint16_t>(256 + length - kMinRun);
        const uint8_t index = kLengthIndex[length];
        ++frequency[257 + index];
        const size_t d = distance - 1;
        const uint8_t code = kDistanceCode[d < 256 ? d : 256 + (d >> 7)];
        distances[matches++] = static_cast<uint16_t>(d);
        ++distance_frequency[code];
        extra_bits += kLengthExtra[index] + kDistanceExtra[code];
    };
    // Matches longer than 258 bytes go as several, none shorter than 3.
    auto long_match = [&](size_t length, size_t distance) {
        while (length >= kMinRun) {
            size_t take = std::min(length, kMaxRun);
            if (length > kMaxRun && length - kMaxRun < kMinRun) take = length - kMinRun;
            match(take, distance);
            length -= take;
        }
    };
    auto literals = [&](size_t at, size_t n) __attribute__((always_inline)) {
        room(n);
        for (size_t k = 0; k < n; ++k) {
            tokens[count + k] = w[at + k];
            ++frequency[w[at + k]];
        }
        count += n;
    };

    size_t i = from;
    if (base + i == 0 && i < to) literals(i++, 1);  // the stream's first byte has nothing before it
    size_t anchor = i;  // where the literals that a match may take back begin
    unsigned misses = 0;
    while (i + 8 <= to) {
        const uint32_t here = load32(w + i);
        if (here == 0x01010101u * w[i - 1]) {
            const size_t length = run_length(w + i, to - i, w[i - 1]);
            long_match(length, 1);
            i += length;
            anchor = i;
            continue;
        }
        const auto position = static_cast<uint32_t>(base + i);
        uint32_t& slot = table[hash4(here)];
        const uint32_t distance = position - slot;
        slot = position;
        if (distance - 1 < kWindow && distance <= i && load32(w + i - distance) == here) {
            size_t length = 4 + common_length(w + i + 4, w + i - distance + 4, std::min(to - i, kMaxRun) - 4);
            // Probing skips bytes: the match may have begun among the literals just sent.
            size_t start = i;
            while (start > anchor && count > 0 && length < kMaxRun && start - distance > 0 &&
                   w[start - 1] == w[start - 1 - distance]) {
                --start;
                ++length;
                --frequency[w[start]];
                --count;
            }
            if (length >= kMinLiteralMatch) {
                match(length, distance);
                i = start + length;
                table[hash4(load32(w + i - 4))] = static_cast<uint32_t>(base + i - 4);  // the match's end, for the next one
                anchor = i;
                misses = 0;
                continue;
            }
            literals(start, i - start);  // too short to pay: give the literals back
        }
        const size_t step = std::min<size_t>(kProbeStep + (++misses >> 5), 64);
        const size_t n = std::min(step, to - 8 - i + 1);
        literals(i, n);
        i += n;
    }
    if (i < to) literals(i, to - i);  // the last few bytes of a piece
    block.count = count;
    block.matches = matches;
    block.extra_bits = extra_bits;
}

FastDeflater::FastDeflater(size_t expected_input) : state_(std::make_unique<State>(expected_input)) {}

FastDeflater::~FastDeflater() = default;

void FastDeflater::write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;  // an empty span may have no data pointer, and memcpy wants one
    State& s = *state_;
    s.adler = libdeflate_adler32(s.adler, bytes.data(), bytes.size());
    if (s.window.size() < s.history + bytes.size()) s.window.resize(s.history + bytes.size());
    std::memcpy(s.window.data() + s.history, bytes.data(), bytes.size());
    s.parse(s.history, s.history + bytes.size());
    // Matches reach back kWindow bytes: older input is dropped once it is far behind, so the
    // move costs little per byte however small the pieces.
    s.history += bytes.size();
    if (s.history >= 4 * kWindow) {
        std::memmove(s.window.data(), s.window.data() + s.history - kWindow, kWindow);
        s.base += s.history - kWindow;
        s.history = kWindow;
    }
}

std::vector<uint8_t> FastDeflater::finish() {
    State& s = *state_;
    write_block(s.writer, s.block, true);
    s.writer.reserve(8);
    s.writer.cursor.align();
    const uint8_t trailer[4] = {uint8_t(s.adler >> 24), uint8_t(s.adler >> 16), uint8_t(s.adler >> 8), uint8_t(s.adler)};
    s.writer.cursor.bytes(trailer, 4);
    s.writer.finish();
    return std::move(s.out);
}

std::vector<uint8_t> zlib_compress_fast(std::span<const uint8_t> data) {
    FastDeflater deflater(data.size());
    deflater.write(data);
    return deflater.finish();
}

}  // namespace tesvar::platform
