#include "platform/deflate.hpp"

#include "platform/hot_path.hpp"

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
constexpr size_t kMaxStored = 65535;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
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

    // `value` holds exactly `count` bits, at most 32.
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
    // Two adds of at most 28 bits each between flushes: the hot path flushes once per pair.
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
    // < 256: a literal; else 256 + run length - 3. Room for a batch of 16 past the end.
    std::unique_ptr<uint16_t[]> tokens{new uint16_t[kBlockTokens + 16]};
    size_t count = 0;
    std::array<uint32_t, kLiteralLengthSymbols> frequency{};  // the literals' are summed in at the end
    // Literals are counted in four tables in turn, so repeated bytes do not wait on each other.
    std::array<std::array<uint32_t, 256>, 4> literal_frequency{};
    uint64_t extra_bits = 0;  // of the run lengths
    uint64_t runs = 0;
    size_t input = 0;        // bytes the tokens stand for
    uint8_t before = 0;      // the byte before the block, which a first run repeats

    void sum_literals() {
        for (unsigned b = 0; b < 256; ++b)
            frequency[b] += literal_frequency[0][b] + literal_frequency[1][b] + literal_frequency[2][b] +
                            literal_frequency[3][b];
    }
    // The bytes the tokens stand for.
    std::vector<uint8_t> expand() const {
        std::vector<uint8_t> bytes;
        bytes.reserve(input);
        for (size_t t = 0; t < count; ++t) {
            if (tokens[t] < 256) bytes.push_back(static_cast<uint8_t>(tokens[t]));
            else bytes.insert(bytes.end(), tokens[t] - 256 + kMinRun, bytes.empty() ? before : bytes.back());
        }
        return bytes;
    }
    void reset(uint8_t last) {
        count = 0;
        frequency.fill(0);
        for (auto& table : literal_frequency) table.fill(0);
        extra_bits = runs = 0;
        input = 0;
        before = last;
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

void write_stored(BitWriter& out, std::span<const uint8_t> raw, bool final) {
    size_t offset = 0;
    do {
        const size_t size = std::min(kMaxStored, raw.size() - offset);
        const bool last = final && offset + size == raw.size();
        out.reserve(size + 8);
        out.cursor.put(last ? 1 : 0, 3);  // BTYPE 00: stored
        out.cursor.align();
        const uint8_t lengths[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(~size), uint8_t(~size >> 8)};
        out.cursor.bytes(lengths, 4);
        out.cursor.bytes(raw.data() + offset, size);
        offset += size;
    } while (offset < raw.size());
}

// Writes the block Huffman-coded, or stored when that is smaller (noise does not compress).
TESVAR_HOT_PATH void write_block(BitWriter& out, Block& block, bool final) {
    block.sum_literals();
    block.frequency[kEndOfBlock] = 1;
    std::array<uint8_t, kLiteralLengthSymbols> lengths;
    code_lengths(block.frequency.data(), kLiteralLengthSymbols, kMaxCodeBits, lengths.data());
    std::array<uint16_t, kLiteralLengthSymbols> codes;
    canonical_codes(lengths.data(), kLiteralLengthSymbols, codes.data());

    // Every run has distance 1: distance code 0, sent as one bit beside a dummy code 1.
    unsigned literal_codes = kLiteralLengthSymbols;
    while (literal_codes > 257 && lengths[literal_codes - 1] == 0) --literal_codes;
    std::vector<uint8_t> all_lengths(lengths.begin(), lengths.begin() + literal_codes);
    all_lengths.push_back(1);
    all_lengths.push_back(1);
    const LengthsHeader header(all_lengths);
    std::array<uint8_t, 19> header_lengths;
    code_lengths(header.frequency.data(), 19, kMaxCodeLengthBits, header_lengths.data());
    std::array<uint16_t, 19> header_codes;
    canonical_codes(header_lengths.data(), 19, header_codes.data());
    unsigned header_count = 19;
    while (header_count > 4 && header_lengths[kCodeLengthOrder[header_count - 1]] == 0) --header_count;

    uint64_t bits = 3 + 5 + 5 + 4 + 3 * header_count + block.extra_bits + block.runs;
    for (const auto& [symbol, extra] : header.items) bits += header_lengths[symbol] + extra_bits_of(symbol);
    for (unsigned s = 0; s < kLiteralLengthSymbols; ++s) bits += uint64_t{block.frequency[s]} * lengths[s];

    const uint64_t stored_bits = (block.input + 5 * (block.input / kMaxStored + 1)) * 8;
    if (bits >= stored_bits) {
        write_stored(out, block.expand(), final);
        return;
    }

    // Each token's whole bit string, its size in the top byte: a literal's code, or a run
    // length's code, its extra bits and the distance bit (0).
    std::array<uint32_t, 256 + kMaxRun - kMinRun + 1> emitted{};
    for (unsigned literal = 0; literal < 256; ++literal) emitted[literal] = codes[literal] | uint32_t{lengths[literal]} << 24;
    for (size_t length = kMinRun; length <= kMaxRun; ++length) {
        const uint8_t index = kLengthIndex[length];
        const unsigned symbol = 257 + index;
        const uint32_t value = codes[symbol] | uint32_t(length - kLengthBase[index]) << lengths[symbol];
        emitted[256 + length - kMinRun] = value | uint32_t(lengths[symbol] + kLengthExtra[index] + 1) << 24;
    }

    out.reserve(bits / 8 + 16);
    BitCursor c = out.cursor;
    c.put(final ? 1 : 0, 1);
    c.put(2, 2);  // dynamic Huffman codes
    c.put(literal_codes - 257, 5);
    c.put(2 - 1, 5);
    c.put(header_count - 4, 4);
    for (unsigned i = 0; i < header_count; ++i) c.put(header_lengths[kCodeLengthOrder[i]], 3);
    for (const auto& [symbol, extra] : header.items) {
        c.put(header_codes[symbol], header_lengths[symbol]);
        if (const unsigned n = extra_bits_of(symbol)) c.put(extra, n);
    }
    const uint16_t* tokens = block.tokens.get();
    size_t t = 0;
    for (; t + 2 <= block.count; t += 2) {
        const uint32_t first = emitted[tokens[t]], second = emitted[tokens[t + 1]];
        c.add(first & 0xFFFFFF, first >> 24);
        c.add(second & 0xFFFFFF, second >> 24);
        c.flush();
    }
    if (t < block.count) c.put(emitted[tokens[t]] & 0xFFFFFF, emitted[tokens[t]] >> 24);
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

// Positions among the 16 from `p` at which a run of at least 3 copies of the byte before
// begins (bit k for p + k). Reads p - 1 to p + 17.
unsigned run_starts(const uint8_t* p) {
#ifdef TESVAR_DEFLATE_SSE2
    auto at = [p](ptrdiff_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset)); };
    const __m128i before = at(-1), here = at(0), next = at(1), after = at(2);
    const __m128i starts = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, before), _mm_cmpeq_epi8(next, here)),
                                         _mm_cmpeq_epi8(after, next));
    return static_cast<unsigned>(_mm_movemask_epi8(starts));
#else
    unsigned starts = 0;
    for (int k = 0; k < 16; ++k)
        if (p[k] == p[k - 1] && p[k + 1] == p[k] && p[k + 2] == p[k]) starts |= 1u << k;
    return starts;
#endif
}

// The 16 bytes from `p` as 16 tokens.
void widen16(const uint8_t* p, uint16_t* tokens) {
#ifdef TESVAR_DEFLATE_SSE2
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tokens), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tokens + 8), _mm_unpackhi_epi8(bytes, zero));
#else
    for (int k = 0; k < 16; ++k) tokens[k] = p[k];
#endif
}

}  // namespace

struct RunDeflater::State {
    std::vector<uint8_t> out;
    BitWriter writer{out};
    Block block;
    uint32_t adler = 1;
    bool started = false;  // a first byte was seen; `last` holds the latest
    uint8_t last = 0;

    explicit State(size_t expected) : out(expected / 4 + 1024) {
        writer.cursor.p = out.data();
        writer.cursor.put(0x78, 8);  // deflate, 32 KiB window
        writer.cursor.put(0x01, 8);  // fastest setting; header check bits
    }

    TESVAR_HOT_PATH void parse(const uint8_t* bytes, size_t size);
};

void RunDeflater::State::parse(const uint8_t* bytes, size_t size) {
    uint16_t* const tokens = block.tokens.get();
    uint32_t* const frequency = block.frequency.data();
    auto& counts = block.literal_frequency;
    size_t count = block.count;
    size_t input = block.input;
    size_t i = 0;
    // The byte before position i, which a run there repeats.
    auto previous = [&](size_t at) { return at ? bytes[at - 1] : last; };
    // Ends the block when `more` tokens would not fit.
    auto room = [&](size_t more) {
        if (count + more <= kBlockTokens) return;
        block.count = count;
        block.input = input;
        write_block(writer, block, false);
        block.reset(previous(i));
        count = input = 0;
    };
    // Up to 16 literals from `p`: all 16 bytes are widened into the tokens, `n` of them kept.
    auto literals = [&](const uint8_t* p, unsigned n) {
        widen16(p, tokens + count);
        unsigned k = 0;
        for (; k + 4 <= n; k += 4) {
            ++counts[0][p[k]];
            ++counts[1][p[k + 1]];
            ++counts[2][p[k + 2]];
            ++counts[3][p[k + 3]];
        }
        for (; k < n; ++k) ++counts[k & 3][p[k]];
        count += n;
        input += n;
    };
    auto literal = [&](uint8_t byte) {
        tokens[count++] = byte;
        ++frequency[byte];
        ++input;
    };

    if (!started && size) {
        literal(bytes[i++]);  // the stream's first byte has nothing to repeat
        started = true;
    }
    while (i < size) {
        if (i >= 1 && i + 18 <= size) {
            const unsigned starts = run_starts(bytes + i);
            const unsigned n = starts ? std::countr_zero(starts) : 16;
            room(n);
            literals(bytes + i, n);
            i += n;
            if (!starts) continue;
        } else {
            const uint8_t before = previous(i);
            if (!(i + 2 < size && bytes[i] == before && bytes[i + 1] == before && bytes[i + 2] == before)) {
                room(1);
                literal(bytes[i++]);
                continue;
            }
        }
        // A run ends with the bytes written so far; the next write may begin another.
        size_t length = run_length(bytes + i, size - i, previous(i));
        while (length >= kMinRun) {
            // Never leave a piece shorter than a run behind.
            size_t take = std::min(length, kMaxRun);
            if (length > kMaxRun && length - kMaxRun < kMinRun) take = length - kMinRun;
            room(1);
            tokens[count++] = static_cast<uint16_t>(256 + take - kMinRun);
            const uint8_t index = kLengthIndex[take];
            ++frequency[257 + index];
            block.extra_bits += kLengthExtra[index];
            ++block.runs;
            input += take;
            i += take;
            length -= take;
        }
    }
    block.count = count;
    block.input = input;
    if (size) last = bytes[size - 1];
}

RunDeflater::RunDeflater(size_t expected_input) : state_(std::make_unique<State>(expected_input)) {}

RunDeflater::~RunDeflater() = default;

void RunDeflater::write(std::span<const uint8_t> bytes) {
    state_->adler = libdeflate_adler32(state_->adler, bytes.data(), bytes.size());
    state_->parse(bytes.data(), bytes.size());
}

std::vector<uint8_t> RunDeflater::finish() {
    State& s = *state_;
    write_block(s.writer, s.block, true);
    s.writer.reserve(8);
    s.writer.cursor.align();
    const uint8_t trailer[4] = {uint8_t(s.adler >> 24), uint8_t(s.adler >> 16), uint8_t(s.adler >> 8), uint8_t(s.adler)};
    s.writer.cursor.bytes(trailer, 4);
    s.writer.finish();
    return std::move(s.out);
}

std::vector<uint8_t> zlib_compress_runs(std::span<const uint8_t> data) {
    RunDeflater deflater(data.size());
    deflater.write(data);
    return deflater.finish();
}

}  // namespace tesvar::platform
