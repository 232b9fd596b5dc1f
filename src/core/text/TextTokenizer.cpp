#include "core/text/TextTokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/WordScanner.hpp"
#include "core/util/ParallelFor.hpp"

namespace lexoran::core {

namespace {

// Room for `extra` more, growing at least twofold: batches are appended to round after round, and
// reserving the exact size each time would copy everything held every time.
template <class T>
void reserve_more(std::vector<T>& values, std::size_t extra) {
    const std::size_t needed = values.size() + extra;
    if (needed > values.capacity()) values.reserve(std::max(needed, 2 * values.capacity()));
}

// Ids of recently seen short words (most words of most languages: up to 8 bytes of UTF-8), keyed
// by their bytes read as one integer, in front of the vocabulary: a hit costs one comparison
// instead of a hash, a probe and a string comparison. Words hold no zero byte (NUL is no word
// character), so zero padding keeps every key distinct.
class ShortWordIds {
public:
    // Sized for texts of `units` code units in all: a short query gets a small table.
    explicit ShortWordIds(std::size_t units) {
        while (bits_ < kMostBits && (std::size_t{1} << bits_) < units / 4) ++bits_;
        entries_.resize(std::size_t{1} << bits_);
    }
    static bool fits(std::string_view word) noexcept { return word.size() <= 8; }
    static std::uint64_t key(std::string_view word) noexcept {
        std::uint64_t key = 0;
        std::memcpy(&key, word.data(), word.size());
        return key;
    }
    struct Entry {
        std::uint64_t key = 0;  // 0 is no word's key
        TermId id = kNoTerm;
        bool stop = false;  // a stop word (no id)
    };
    // Null when `key` is not remembered (or was pushed out by another word).
    const Entry* find(std::uint64_t key) const noexcept {
        const Entry& entry = entries_[index(key)];
        return entry.key == key ? &entry : nullptr;
    }
    void remember(const Entry& entry) noexcept { entries_[index(entry.key)] = entry; }

private:
    static constexpr unsigned kMostBits = 14;
    std::size_t index(std::uint64_t key) const noexcept { return (key * 0x9E3779B97F4A7C15ull) >> (64 - bits_); }
    unsigned bits_ = 6;
    std::vector<Entry> entries_;
};

void tokenize_serial(std::span<const TextView> texts, const TokenFilter& filter, TokenBatch& out) {
    const Vocabulary* const stopwords =
        filter.stopwords != nullptr && !filter.stopwords->empty() ? filter.stopwords : nullptr;
    std::size_t units = 0;
    for (const TextView& text : texts) units += text.length;
    std::string word;
    ShortWordIds recent(units);
    reserve_more(out.rows.ends, texts.size());
    for (const TextView& text : texts) {
        scan_words(text, filter.lowercase, word, [&](std::string_view token, std::size_t code_points) {
            if (code_points < filter.min_length || code_points > filter.max_length) return;
            if (!ShortWordIds::fits(token)) {
                if (stopwords != nullptr && stopwords->find(token) != kNoTerm) return;
                out.rows.ids.push_back(out.vocabulary.intern(token));
                return;
            }
            // Stop words are remembered too, so that they are looked up once.
            const std::uint64_t key = ShortWordIds::key(token);
            ShortWordIds::Entry entry;
            if (const ShortWordIds::Entry* known = recent.find(key)) {
                entry = *known;
            } else {
                entry.key = key;
                entry.stop = stopwords != nullptr && stopwords->find(token) != kNoTerm;
                if (!entry.stop) entry.id = out.vocabulary.intern(token);
                recent.remember(entry);
            }
            if (!entry.stop) out.rows.ids.push_back(entry.id);
        });
        out.rows.ends.push_back(out.rows.ids.size());
    }
}

// Appends `piece` to `out`: its terms interned into out's vocabulary in the piece's own order of
// first occurrence, which keeps the order of first occurrence over both.
void append_piece(const TokenBatch& piece, TokenBatch& out) {
    std::vector<TermId> renamed(piece.vocabulary.size());
    for (TermId t = 0; t < piece.vocabulary.size(); ++t) renamed[t] = out.vocabulary.intern(piece.vocabulary.term(t));
    const std::size_t base = out.rows.ids.size();
    reserve_more(out.rows.ids, piece.rows.ids.size());
    for (const TermId id : piece.rows.ids) out.rows.ids.push_back(renamed[id]);
    reserve_more(out.rows.ends, piece.rows.ends.size());
    for (const std::uint64_t end : piece.rows.ends) out.rows.ends.push_back(base + end);
}

// Contiguous pieces of about equal length in code points, at least one text each.
std::vector<std::size_t> piece_starts(std::span<const TextView> texts, std::size_t pieces) {
    std::size_t total = 0;
    for (const TextView& text : texts) total += text.length + 1;
    std::vector<std::size_t> starts{0};
    std::size_t done = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        done += texts[i].length + 1;
        // Piece k ends once `done` reaches its share, k/pieces of the total.
        if (i + 1 < texts.size() && done * pieces >= total * starts.size()) starts.push_back(i + 1);
    }
    starts.push_back(texts.size());
    return starts;
}

}  // namespace

void tokenize_append(std::span<const TextView> texts, const TokenFilter& filter, std::size_t threads, TokenBatch& out) {
    threads = std::clamp<std::size_t>(threads, 1, texts.size() == 0 ? 1 : texts.size());
    if (threads == 1) return tokenize_serial(texts, filter, out);
    // Two pieces a thread even out texts of unequal cost.
    const std::vector<std::size_t> starts = piece_starts(texts, threads * 2);
    std::vector<TokenBatch> pieces(starts.size() - 1);
    for_each_block(pieces.size(), threads, [&] {
        return [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                // Filled where no other thread writes nearby, then moved into place.
                TokenBatch piece;
                tokenize_serial(texts.subspan(starts[p], starts[p + 1] - starts[p]), filter, piece);
                pieces[p] = std::move(piece);
            }
        };
    });
    std::size_t ids = 0;
    for (const TokenBatch& piece : pieces) ids += piece.rows.ids.size();
    reserve_more(out.rows.ids, ids);
    reserve_more(out.rows.ends, texts.size());
    for (const TokenBatch& piece : pieces) append_piece(piece, out);
}

void rename_terms(TokenBatch& batch, std::span<const std::string_view> names) {
    Vocabulary renamed_vocabulary;
    std::vector<TermId> renamed(names.size());
    // Old ids are in order of first occurrence, so interning the names in that order numbers the
    // new terms by first occurrence too.
    for (TermId t = 0; t < names.size(); ++t) renamed[t] = renamed_vocabulary.intern(names[t]);
    for (TermId& id : batch.rows.ids) id = renamed[id];
    batch.vocabulary = std::move(renamed_vocabulary);
}

FieldTokenBatch split_fields(TokenBatch&& batch, std::size_t fields) {
    FieldTokenBatch out;
    out.fields.resize(fields);
    const std::size_t documents = fields == 0 ? 0 : batch.rows.size() / fields;
    for (std::size_t f = 0; f < fields; ++f) {
        TokenRows& rows = out.fields[f];
        const std::uint64_t begin = f * documents == 0 ? 0 : batch.rows.ends[f * documents - 1];
        const std::uint64_t end = documents == 0 ? begin : batch.rows.ends[(f + 1) * documents - 1];
        rows.ids.assign(batch.rows.ids.begin() + static_cast<std::ptrdiff_t>(begin),
                        batch.rows.ids.begin() + static_cast<std::ptrdiff_t>(end));
        rows.ends.reserve(documents);
        for (std::size_t d = 0; d < documents; ++d) rows.ends.push_back(batch.rows.ends[f * documents + d] - begin);
    }
    out.vocabulary = std::move(batch.vocabulary);
    return out;
}

}  // namespace lexoran::core
