// Block-packed document ids against raw uint32 ids, in the two ways top-n reads a term's list:
// a full walk (term at a time: scores[doc] += table[code] * idf for every posting) and skips by
// block (pruning: documents asked for ascend; most blocks are passed by their headers alone).
//
//   g++ -O3 -std=c++20 -march=x86-64-v2 -o /tmp/bp64_decode bench/bp64_decode.cpp && /tmp/bp64_decode
//
// Layout of a packed list (docs/compressed-postings.md): blocks of 64 postings; per block a
// header of its first document (u32, in one array) and its bit width (u8, in another); the
// payload is the block's 63 gaps less one, (d[i] - d[i-1] - 1), at that width in 64 slots
// (8 × width bytes; the last block of a list as many bytes as its gaps need). Offsets of the
// payloads are not stored: both readings go forward through the headers and add up widths.
//
// Decoders: scalar; scalar with the running sum in SSE; SSE throughout (pshufb, a multiply for
// the shifts, the running sum four lanes at a time); the last over widths rounded up to whole
// bytes (a larger layout, widened by pmovzx). Each is checked against the raw ids first. A third
// way to a posting's weight is timed beside the codes: its count, packed, and its document's
// length class, a byte a document.
//
// Lists are drawn at densities 1/2 ... 1/4096 of 1,000,000 documents (each document in the list
// with that probability). Every figure is the best of `kRuns` runs; nanoseconds a posting (walk)
// or a target document and a block (skip). Run on a shared machine: read the ratios.
#include <algorithm>
#include <array>
#include <utility>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kDocs = 1'000'000;
constexpr std::size_t kBlock = 64;
constexpr int kRuns = 7;

struct Raw {
    std::vector<std::uint32_t> docs;
    std::vector<std::uint16_t> codes;
    std::vector<std::uint8_t> counts;  // less one
    std::vector<std::uint32_t> last;  // each block's last document (the bound blocks' key)
};

struct Packed {
    std::size_t size = 0;
    std::vector<std::uint32_t> first;  // each block's first document
    std::vector<std::uint8_t> width;   // each block's bit width
    std::vector<std::uint8_t> bytes;   // the payloads, end to end (+ 8 bytes of slack)
    std::vector<std::uint16_t> codes;  // as raw: the codes are not what is measured here
    // The other way to the weight: the posting's count less one, packed per block (a width byte
    // a block, 64 slots), the document's length class read from a byte per document.
    std::vector<std::uint8_t> count_width;
    std::vector<std::uint8_t> count_bytes;
    // The codes packed the same way (a width byte a block, 64 slots).
    std::vector<std::uint8_t> code_width;
    std::vector<std::uint8_t> code_bytes;
};

// Values of each block of 64 at the block's width: widths, and the bytes (+ slack).
template <class V>
void pack_values(const std::vector<V>& values, std::vector<std::uint8_t>& widths, std::vector<std::uint8_t>& bytes) {
    for (std::size_t b = 0; b < values.size(); b += kBlock) {
        const std::size_t n = std::min(kBlock, values.size() - b);
        std::uint32_t most = 0;
        for (std::size_t i = 0; i < n; ++i) most = std::max<std::uint32_t>(most, values[b + i]);
        const std::uint8_t w = most == 0 ? 0 : static_cast<std::uint8_t>(32 - __builtin_clz(most));
        widths.push_back(w);
        const std::size_t at = bytes.size();
        bytes.resize(at + 8u * w + 8, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t bit = i * w;
            std::uint64_t word;
            std::memcpy(&word, &bytes[at + bit / 8], 8);
            word |= std::uint64_t{values[b + i]} << (bit % 8);
            std::memcpy(&bytes[at + bit / 8], &word, 8);
        }
        bytes.resize(at + (n == kBlock ? 8u * w : (n * w + 7) / 8));
    }
    bytes.resize(bytes.size() + 16 + 8 * 16, 0);
}

std::uint8_t bits_for(std::uint32_t x) { return x == 0 ? 0 : static_cast<std::uint8_t>(32 - __builtin_clz(x)); }

// `aligned`: widths rounded up to 0, 8, 16 or 32 bits (whole bytes: no shifts to undo).
Packed pack(const Raw& raw, bool aligned) {
    Packed p;
    p.size = raw.docs.size();
    p.codes = raw.codes;
    for (std::size_t b = 0; b < p.size; b += kBlock) {
        const std::size_t n = std::min(kBlock, p.size - b);
        std::uint32_t largest = 0;
        for (std::size_t i = 1; i < n; ++i) largest = std::max(largest, raw.docs[b + i] - raw.docs[b + i - 1] - 1);
        std::uint8_t w = bits_for(largest);
        if (aligned) w = w == 0 ? 0 : w <= 8 ? 8 : w <= 16 ? 16 : 32;
        p.first.push_back(raw.docs[b]);
        p.width.push_back(w);
        const std::size_t bytes = n == kBlock ? 8u * w : ((n - 1) * w + 7) / 8;
        const std::size_t at = p.bytes.size();
        p.bytes.resize(at + bytes + 8, 0);
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint64_t gap = raw.docs[b + i] - raw.docs[b + i - 1] - 1;
            const std::size_t bit = (i - 1) * w;
            std::uint64_t word;
            std::memcpy(&word, &p.bytes[at + bit / 8], 8);
            word |= gap << (bit % 8);
            std::memcpy(&p.bytes[at + bit / 8], &word, 8);
        }
        p.bytes.resize(at + bytes);
        std::uint8_t most = 0;
        for (std::size_t i = 0; i < n; ++i) most = std::max(most, raw.counts[b + i]);
        const std::uint8_t cw = bits_for(most);
        p.count_width.push_back(cw);
        const std::size_t cat = p.count_bytes.size();
        p.count_bytes.resize(cat + 8u * cw + 8, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t bit = i * cw;
            std::uint64_t word;
            std::memcpy(&word, &p.count_bytes[cat + bit / 8], 8);
            word |= std::uint64_t{raw.counts[b + i]} << (bit % 8);
            std::memcpy(&p.count_bytes[cat + bit / 8], &word, 8);
        }
        p.count_bytes.resize(cat + (n == kBlock ? 8u * cw : (n * cw + 7) / 8));
    }
    p.bytes.resize(p.bytes.size() + 16 + 8 * 32, 0);  // slack: a last block is read as if whole
    pack_values(raw.codes, p.code_width, p.code_bytes);
    p.count_bytes.resize(p.count_bytes.size() + 16, 0);
    return p;
}

// The 63 gaps of a block at width W, into docs[1..63] as documents (docs[0] set by the caller).
template <int W>
void unpack(const std::uint8_t* in, std::uint32_t* docs) {
    // One pass: each gap read from an unaligned 8-byte word and added to the running document.
    constexpr std::uint64_t mask = W == 0 ? 0 : (W == 32 ? 0xFFFFFFFFull : ((1ull << W) - 1));
    std::uint32_t d = docs[0];
    for (int i = 0; i < 63; ++i) {
        std::uint64_t word;
        std::memcpy(&word, in + (i * W) / 8, 8);
        d += 1 + static_cast<std::uint32_t>((word >> ((i * W) % 8)) & mask);
        docs[i + 1] = d;
    }
}

// 64 values at width W.
template <int W>
void unpack_values(const std::uint8_t* in, std::uint32_t* out) {
    constexpr std::uint64_t mask = W == 0 ? 0 : ((1ull << W) - 1);
    for (int i = 0; i < 64; ++i) {
        std::uint64_t word;
        std::memcpy(&word, in + (i * W) / 8, 8);
        out[i] = static_cast<std::uint32_t>((word >> ((i * W) % 8)) & mask);
    }
}
using UnpackValues = void (*)(const std::uint8_t*, std::uint32_t*);
template <int... W>
constexpr auto values_table_of(std::integer_sequence<int, W...>) {
    return std::array<UnpackValues, sizeof...(W)>{&unpack_values<W>...};
}
const auto kUnpackValues = values_table_of(std::make_integer_sequence<int, 17>{});

// The same with the running sum in SSE registers (x86-64-v2 has SSE4.2, not AVX2): the gaps
// unpacked first (independent loads), then four documents a step. docs needs 65 slots.
template <int W>
void unpack_sse(const std::uint8_t* in, std::uint32_t* docs) {
    alignas(16) std::uint32_t gaps[kBlock];
    constexpr std::uint64_t mask = W == 0 ? 0 : (W == 32 ? 0xFFFFFFFFull : ((1ull << W) - 1));
    for (int i = 0; i < 63; ++i) {
        std::uint64_t word;
        std::memcpy(&word, in + (i * W) / 8, 8);
        gaps[i] = static_cast<std::uint32_t>((word >> ((i * W) % 8)) & mask);
    }
    gaps[63] = 0;
    const __m128i one = _mm_set1_epi32(1);
    __m128i carry = _mm_set1_epi32(static_cast<int>(docs[0]));
    for (int v = 0; v < 16; ++v) {
        __m128i x = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(gaps + 4 * v)), one);
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(docs + 1 + 4 * v), x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
}

// The gaps unpacked four at a time as well (up to 24 bits; wider falls back to unpack): a group
// of four slots starts at bit 4 × W × g, i.e. at a byte boundary or 4 bits past one. pshufb puts
// each value's four bytes in its lane, a multiply by 2^(7 - shift) lines its bits up at bit 7, a
// shift by 7 and a mask finish it. The payload has 16 bytes of slack past any group read.
template <int W>
struct GroupMasks {
    alignas(16) std::uint8_t shuffle[2][16];
    alignas(16) std::uint32_t multiply[2][4];
    GroupMasks() {
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 4; ++k) {
                const int bit = 4 * r + k * W;
                for (int j = 0; j < 4; ++j) shuffle[r][4 * k + j] = static_cast<std::uint8_t>(bit / 8 + j);
                multiply[r][k] = 1u << (7 - bit % 8);
            }
    }
};

template <int W>
void unpack_simd(const std::uint8_t* in, std::uint32_t* docs) {
    if constexpr (W > 24) {
        unpack<W>(in, docs);
    } else {
        static const GroupMasks<W> m;
        const __m128i mask = _mm_set1_epi32(static_cast<int>((1u << W) - 1));
        const __m128i one = _mm_set1_epi32(1);
        __m128i carry = _mm_set1_epi32(static_cast<int>(docs[0]));
        for (int g = 0; g < 16; ++g) {
            const int bit = 4 * W * g;
            const int r = (bit % 8) != 0;
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + bit / 8));
            x = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(m.shuffle[r])));
            x = _mm_mullo_epi32(x, _mm_load_si128(reinterpret_cast<const __m128i*>(m.multiply[r])));
            x = _mm_and_si128(_mm_srli_epi32(x, 7), mask);
            // documents: the previous one + 1 + gap, summed across the lanes
            x = _mm_add_epi32(x, one);
            x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi32(x, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(docs + 1 + 4 * g), x);
            carry = _mm_shuffle_epi32(x, 0xFF);
        }
    }
}

// Whole-byte widths: gaps widened four at a time (pmovzx), then summed as above.
template <int W>
void unpack_bytes(const std::uint8_t* in, std::uint32_t* docs) {
    if constexpr (W != 8 && W != 16) {
        unpack_simd<W>(in, docs);
    } else {
        const __m128i one = _mm_set1_epi32(1);
        __m128i carry = _mm_set1_epi32(static_cast<int>(docs[0]));
        for (int g = 0; g < 16; ++g) {
            __m128i x;
            if constexpr (W == 8) {
                std::uint32_t four;
                std::memcpy(&four, in + 4 * g, 4);
                x = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(four)));
            } else {
                x = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * g)));
            }
            x = _mm_add_epi32(x, one);
            x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
            x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
            x = _mm_add_epi32(x, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(docs + 1 + 4 * g), x);
            carry = _mm_shuffle_epi32(x, 0xFF);
        }
    }
}

using Unpack = void (*)(const std::uint8_t*, std::uint32_t*);
template <int... W>
constexpr auto bytes_table_of(std::integer_sequence<int, W...>) {
    return std::array<Unpack, sizeof...(W)>{&unpack_bytes<W>...};
}
template <int... W>
constexpr auto simd_table_of(std::integer_sequence<int, W...>) {
    return std::array<Unpack, sizeof...(W)>{&unpack_simd<W>...};
}
template <int... W>
constexpr auto table_of(std::integer_sequence<int, W...>) {
    return std::array<Unpack, sizeof...(W)>{&unpack<W>...};
}
template <int... W>
constexpr auto sse_table_of(std::integer_sequence<int, W...>) {
    return std::array<Unpack, sizeof...(W)>{&unpack_sse<W>...};
}
const auto kScalar = table_of(std::make_integer_sequence<int, 33>{});
const auto kSse = sse_table_of(std::make_integer_sequence<int, 33>{});
const auto kSimd = simd_table_of(std::make_integer_sequence<int, 33>{});
const auto kBytes = bytes_table_of(std::make_integer_sequence<int, 33>{});
const std::array<Unpack, 33>* kUnpack = &kScalar;

// A cursor over a packed list that goes forward only.
struct Cursor {
    const Packed& p;
    std::size_t block = 0;      // the current block
    std::size_t offset = 0;     // its payload's first byte
    std::size_t decoded = ~std::size_t{0};
    std::uint32_t docs[kBlock + 1];

    std::size_t blocks() const { return p.first.size(); }
    std::size_t size_of(std::size_t b) const { return std::min(kBlock, p.size - b * kBlock); }
    void step() {
        offset += size_of(block) == kBlock ? 8u * p.width[block] : ((size_of(block) - 1) * p.width[block] + 7) / 8;
        ++block;
    }
    const std::uint32_t* decode() {
        if (decoded != block) {
            docs[0] = p.first[block];
            (*kUnpack)[p.width[block]](&p.bytes[offset], docs);
            decoded = block;
        }
        return docs;
    }
};

template <class F>
double best_ns(F&& f) {
    double best = 1e300;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return best;
}

volatile std::uint64_t sink;

// The library's seek: a few steps, then galloping.
std::size_t seek(const std::vector<std::uint32_t>& docs, std::size_t from, std::uint32_t doc) {
    const std::size_t near = std::min(docs.size(), from + 8);
    while (from < near && docs[from] < doc) ++from;
    if (from < near) return from;
    std::size_t step = 1, hi = from;
    while (hi < docs.size() && docs[hi] < doc) {
        from = hi + 1;
        hi += step;
        step *= 2;
    }
    hi = std::min(hi, docs.size());
    return static_cast<std::size_t>(std::lower_bound(docs.begin() + from, docs.begin() + hi, doc) - docs.begin());
}

}  // namespace

const char* const kNames[] = {"scalar", "scalar, SSE sum", "SSE", "SSE, whole bytes"};

int main() {
    std::mt19937_64 rng(20240611);
    std::vector<double> scores(kDocs, 0.0);
    std::vector<double> table(4096);
    for (auto& v : table) v = std::uniform_real_distribution<double>(0.1, 2.0)(rng);
    const double idf = 1.7;
    std::vector<std::uint8_t> doc_class(kDocs);  // each document's length class
    for (auto& c : doc_class) c = static_cast<std::uint8_t>(rng() % 64);

    std::printf("| decoder | density | postings | bits/gap (mean width) | bytes/posting | walk raw ns/posting | walk packed | ratio | walk ids+codes packed | ratio | walk packed, counts | ratio | "
                "decode-only raw | packed | skip targets/block | skip raw ns/target | packed | ratio | packed ns/decoded block | ns/passed header |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::uint32_t inverse : {2u, 8u, 64u, 512u, 4096u}) {
        Raw raw;
        std::bernoulli_distribution in(1.0 / inverse);
        for (std::uint32_t d = 0; d < kDocs; ++d)
            if (in(rng)) {
                raw.docs.push_back(d);
                raw.codes.push_back(static_cast<std::uint16_t>(rng() % 128));  // blocks of 7 bits, as measured
                const std::uint64_t r = rng() % 100;
                raw.counts.push_back(r < 90 ? 0 : (r < 98 ? 1 : static_cast<std::uint8_t>(2 + rng() % 6)));
            }
        for (std::size_t b = 0; b < raw.docs.size(); b += kBlock)
            raw.last.push_back(raw.docs[std::min(raw.docs.size(), b + kBlock) - 1]);
        const Packed packed = pack(raw, false), aligned = pack(raw, true);
        const std::size_t n = raw.docs.size();
        for (const int decoder : {0, 1, 2, 3}) {
            kUnpack = decoder == 0 ? &kScalar : decoder == 1 ? &kSse : decoder == 2 ? &kSimd : &kBytes;
            const Packed& p = decoder == 3 ? aligned : packed;
            {  // the packed list decodes to the raw one
                Cursor c{p};
                for (; c.block < c.blocks(); c.step()) {
                    const std::uint32_t* docs = c.decode();
                    for (std::size_t i = 0; i < c.size_of(c.block); ++i)
                        if (docs[i] != raw.docs[c.block * kBlock + i]) {
                            std::printf("decoding differs at posting %zu\n", c.block * kBlock + i);
                            return 1;
                        }
                }
            }
            double width_sum = 0;
            for (auto w : p.width) width_sum += w;
            const double bytes = (p.bytes.size() - 16 - 8 * 32 + 5.0 * p.first.size()) / n;

            // Full walk: every posting added into the scores.
            const double walk_raw = best_ns([&] {
                for (std::size_t i = 0; i < n; ++i) scores[raw.docs[i]] += table[raw.codes[i]] * idf;
            });
            const double walk_packed = best_ns([&] {
                Cursor c{p};
                for (; c.block < c.blocks(); c.step()) {
                    const std::uint32_t* docs = c.decode();
                    const std::size_t base = c.block * kBlock, m = c.size_of(c.block);
                    for (std::size_t i = 0; i < m; ++i) scores[docs[i]] += table[p.codes[base + i]] * idf;
                }
            });
            // The same, the weight found from the packed count and the document's class.
            const double walk_counts = best_ns([&] {
                Cursor c{p};
                std::size_t coffset = 0;
                std::uint32_t counts[kBlock];
                for (; c.block < c.blocks(); c.step()) {
                    const std::uint32_t* docs = c.decode();
                    const std::size_t m = c.size_of(c.block);
                    const std::uint8_t cw = p.count_width[c.block];
                    kUnpackValues[cw](&p.count_bytes[coffset], counts);
                    coffset += m == kBlock ? 8u * cw : (m * cw + 7) / 8;
                    for (std::size_t i = 0; i < m; ++i)
                        scores[docs[i]] += table[std::size_t{doc_class[docs[i]]} * 16 + counts[i]] * idf;
                }
            });
            // Ids and codes both packed.
        const double walk_codes = best_ns([&] {
            Cursor c{p};
            std::size_t coffset = 0;
            std::uint32_t codes[kBlock];
            for (; c.block < c.blocks(); c.step()) {
                const std::uint32_t* docs = c.decode();
                const std::size_t m = c.size_of(c.block);
                const std::uint8_t cw = p.code_width[c.block];
                kUnpackValues[cw](&p.code_bytes[coffset], codes);
                coffset += m == kBlock ? 8u * cw : (m * cw + 7) / 8;
                for (std::size_t i = 0; i < m; ++i) scores[docs[i]] += table[codes[i]] * idf;
            }
        });
        // Decoding alone: the ids summed.
            const double sum_raw = best_ns([&] {
                std::uint64_t s = 0;
                for (std::size_t i = 0; i < n; ++i) s += raw.docs[i];
                sink = s;
            });
            const double sum_packed = best_ns([&] {
                std::uint64_t s = 0;
                Cursor c{p};
                for (; c.block < c.blocks(); c.step()) {
                    const std::uint32_t* docs = c.decode();
                    const std::size_t m = c.size_of(c.block);
                    for (std::size_t i = 0; i < m; ++i) s += docs[i];
                }
                sink = s;
            });

            // Skips: ascending targets, one every `spacing` blocks on average (a pruned walk asks for
            // the documents other lists propose; most blocks hold none of them).
            for (const std::size_t spacing : {1u, 8u, 64u}) {
                const std::size_t blocks = p.first.size();
                if (blocks < 2 * spacing) continue;
                std::vector<std::uint32_t> targets;
                const double rate = 1.0 / (spacing * kBlock * double(inverse));  // per document
                std::bernoulli_distribution pick(std::min(1.0, rate));
                for (std::uint32_t d = 0; d < kDocs; ++d)
                    if (pick(rng)) targets.push_back(d);
                if (targets.empty()) continue;
                const double skip_raw = best_ns([&] {
                    std::uint64_t s = 0;
                    std::size_t at = 0, block = 0;
                    for (const std::uint32_t t : targets) {
                        while (block < raw.last.size() && raw.last[block] < t) ++block;  // the block's bound
                        if (block == raw.last.size()) break;
                        at = seek(raw.docs, std::max(at, block * kBlock), t);
                        if (at < n && raw.docs[at] == t) s += raw.codes[at];
                        s += block;
                    }
                    sink = s;
                });
                std::size_t decoded_blocks = 0, passed = 0;
                auto skip_run = [&](bool count) {
                    std::uint64_t s = 0;
                    Cursor c{p};
                    const std::size_t nb = c.blocks();
                    for (const std::uint32_t t : targets) {
                        // The block holding t, if any: the last whose first document is <= t.
                        while (c.block + 1 < nb && p.first[c.block + 1] <= t) {
                            c.step();
                            if (count) ++passed;
                        }
                        if (p.first[c.block] > t) {
                            s += c.block;
                            continue;
                        }
                        if (count && c.decoded != c.block) ++decoded_blocks;
                        const std::uint32_t* docs = c.decode();
                        const std::size_t m = c.size_of(c.block);
                        std::size_t i = 0;
                        while (i < m && docs[i] < t) ++i;
                        if (i < m && docs[i] == t) s += p.codes[c.block * kBlock + i];
                        s += c.block;
                    }
                    sink = s;
                };
                skip_run(true);
                const double skip_packed = best_ns([&] { skip_run(false); });
                // The same run passing headers only, to split its time between headers and decoding.
                const double headers_only = best_ns([&] {
                    std::uint64_t s = 0;
                    Cursor c{p};
                    const std::size_t nb = c.blocks();
                    for (const std::uint32_t t : targets) {
                        while (c.block + 1 < nb && p.first[c.block + 1] <= t) c.step();
                        s += c.offset;
                    }
                    sink = s;
                });
                const double per_header = headers_only / std::max<std::size_t>(1, passed);
                const double per_decoded = (skip_packed - headers_only) / std::max<std::size_t>(1, decoded_blocks);
                std::printf("| %s | 1/%u | %zu | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | 1 per %zu | %.1f | %.1f | %.2f | %.1f | %.2f |\n",
                            kNames[decoder], inverse, n, width_sum / p.first.size(), bytes, walk_raw / n, walk_packed / n,
                            walk_packed / walk_raw, walk_codes / n, walk_codes / walk_raw, walk_counts / n, walk_counts / walk_raw, sum_raw / n, sum_packed / n, spacing, skip_raw / targets.size(),
                            skip_packed / targets.size(), skip_packed / skip_raw, per_decoded, per_header);
            }
        }
    }
    return 0;
}
