// The word scanner and batch tokenizer: the same words from a text stored with 1-, 2- or 4-byte
// code units; hand cases where lower-casing changes length or depends on context; batches that
// give the same ids for any thread count; stems that merge terms in order of first occurrence.
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "core/text/TextTokenizer.hpp"
#include "core/text/WordScanner.hpp"

namespace {

using lexoran::core::TermId;
using lexoran::core::TextView;
using lexoran::core::TokenBatch;
using lexoran::core::TokenFilter;
using lexoran::test::Checks;
using lexoran::test::Random;

// A text held in code units of every width it fits in.
struct StoredText {
    // Always exact. The two narrower copies below are cut to their low bits when a character does
    // not fit, and views() leaves such copies out.
    std::u32string code_points;
    std::vector<unsigned char> latin1;
    std::u16string ucs2;

    explicit StoredText(std::u32string text) : code_points(std::move(text)) {
        for (const char32_t cp : code_points) {
            // U+03A3 becomes 0xA3 here, a different character; that does no harm as long as the
            // copy is reached only through views().
            latin1.push_back(static_cast<unsigned char>(cp));
            ucs2.push_back(static_cast<char16_t>(cp));
        }
    }
    // Gives 0 for an empty text, which therefore counts as fitting every width.
    char32_t widest() const {
        char32_t most = 0;
        for (const char32_t cp : code_points) most = std::max(most, cp);
        return most;
    }
    // The views point into this object's own buffers, so it must outlive them. The 4-byte view is
    // always present and always last; check_widths_agree relies on that when it takes back() as
    // its reference.
    std::vector<TextView> views() const {
        std::vector<TextView> out;
        const char32_t most = widest();
        // The last member is true only if every character is below 0x80. An ASCII text is thus
        // scanned as 1-byte units both with the flag and without it. "Hello" gives four views, a
        // text with U+03A3 two, and one with U+10400 only the 4-byte view.
        if (most < 0x100) out.push_back({latin1.data(), latin1.size(), 1, most < 0x80});
        if (most < 0x100) out.push_back({latin1.data(), latin1.size(), 1, false});
        if (most < 0x10000) out.push_back({ucs2.data(), ucs2.size(), 2, false});
        out.push_back({code_points.data(), code_points.size(), 4, false});
        return out;
    }
};

// Each word is copied inside the callback, so the result does not depend on how long the scanner's
// view or the scratch string stays valid.
std::vector<std::string> words_of(const TextView& text, bool lowercase) {
    std::vector<std::string> words;
    std::string scratch;
    lexoran::core::scan_words(text, lowercase, scratch, [&](std::string_view word, std::size_t) {
        words.emplace_back(word);
    });
    return words;
}

// The brackets keep word boundaries visible in a failure message: "[a][b]" is not "[ab]".
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += "[" + word + "]";
    return out;
}

struct HandCase {
    const char* name;
    std::u32string text;
    std::vector<std::string> lowered;  // UTF-8
};

// The expected words hold two points that are easy to miss. In "A.Σ" the full stop separates the
// words, yet the sigma still takes its final form because of the A before it, so casing context
// reaches across words. U+0130 lower-cases to i plus a combining dot, and since combining marks
// separate words, "i" and "x" come apart.
const std::vector<HandCase>& hand_cases() {
    // The surrogate case is written as two adjacent literals because a hex escape takes every hex
    // digit after it, and would swallow the b.
    static const std::vector<HandCase> cases = {
        {"empty", U"", {}},
        {"separators only", U" .,;\t\n", {}},
        {"ascii", U"Hello, WORLD_1!", {"hello", "world_1"}},
        {"final sigma at a word's end", U"\u03a3\u0391\u03a3", {"\u03c3\u03b1\u03c2"}},
        {"sigma alone is not final", U"\u03a3", {"\u03c3"}},
        {"final past a case-ignorable full stop", U"A.\u03a3", {"a", "\u03c2"}},
        {"not final before a cased letter", U"\u0391\u03a3\u0391", {"\u03b1\u03c3\u03b1"}},
        {"dotted capital I splits", U"\u0130x", {"i", "x"}},
        {"combining mark splits", U"e\u0301t\u00e9", {"e", "t\u00e9"}},
        {"kelvin and ohm", U"\u212a\u2126", {"k\u03c9"}},
        {"lone surrogates separate", U"a\xd800" U"b", {"a", "b"}},
        {"astral letters", U"\U00010400\U0001d400", {"\U00010428\U0001d400"}},
    };
    return cases;
}

void check_hand_cases(Checks& checks) {
    for (const HandCase& c : hand_cases()) {
        checks.run(c.name, [&] {
            const StoredText stored(c.text);
            for (const TextView& view : stored.views()) {
                // The same expected words serve every width, so a failure in one kind alone points
                // to how that width is read.
                const std::vector<std::string> got = words_of(view, true);
                checks.expect(got == c.lowered, "kind " + std::to_string(view.kind) + ": " + joined(got) +
                                                     " != " + joined(c.lowered));
            }
        });
    }
}

// Random texts over characters where widths, casing and word-ness differ: every width of the
// same text gives the same words, lower-cased or not.
void check_widths_agree(Checks& checks) {
    // The order matters: the first nine entries are all below 0x100, and the rounds meant for
    // Latin-1 draw only from those.
    static const char32_t kAlphabet[] = {U'a', U'Z', U' ', U'_', U'.', U'\'', 0xC0, 0xDF, 0xB5, 0xAD, 0x3A3,
                                         0x391, 0x3C2, 0x301, 0x345, 0x130, 0x1E9E, 0x4E2D, 0xD800, 0x10400};
    Random random(7);
    for (int round = 0; round < 300; ++round) {
        std::u32string text;
        // Lengths run from 0 to 23, so empty texts come up as well.
        const std::size_t length = random.below(24);
        // Every third round keeps to the first nine entries, which guarantees that the 1-byte
        // views take part; in the other rounds a single wider character rules them out.
        const std::size_t choices = round % 3 == 0 ? 9 : std::size(kAlphabet);  // some texts Latin-1 only
        for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[random.below(choices)]);
        checks.run("widths, round " + std::to_string(round), [&] {
            const StoredText stored(text);
            const std::vector<TextView> views = stored.views();
            for (const bool lowercase : {true, false}) {
                const std::vector<std::string> widest = words_of(views.back(), lowercase);
                for (const TextView& view : views)
                    checks.expect(words_of(view, lowercase) == widest,
                                  "kind " + std::to_string(view.kind) + " differs from kind 4");
            }
        });
    }
}

// Terms are listed by id, so comparing two of these lists checks the numbering as well as the set
// of terms.
std::vector<std::string> terms_of(const TokenBatch& batch) {
    std::vector<std::string> terms;
    for (TermId t = 0; t < batch.vocabulary.size(); ++t) terms.emplace_back(batch.vocabulary.term(t));
    return terms;
}

void check_threads_agree(Checks& checks) {
    std::vector<std::string> texts;
    Random random(11);
    static const char* const kWords[] = {"alpha", "Beta", "gamma", "DELTA", "x", "yy", "the", "a"};
    for (int t = 0; t < 97; ++t) {
        std::string text;
        const std::size_t words = random.below(12);
        for (std::size_t w = 0; w < words; ++w) text += std::string(kWords[random.below(8)]) + " ";
        texts.push_back(text);
    }
    std::vector<TextView> views;
    // Made only once texts is complete: a push_back that reallocates can move the characters of
    // short strings and leave earlier views dangling.
    for (const std::string& text : texts) views.push_back({text.data(), text.size(), 1, true});
    // The filter holds only a pointer to this vocabulary, so it has to outlive every
    // tokenize_append call below.
    lexoran::core::Vocabulary stopwords;
    stopwords.intern("the");
    TokenFilter filter;
    filter.min_length = 1;
    // Drops the five-letter words alpha, gamma and DELTA, so the filter has work to do in the
    // comparison between thread counts.
    filter.max_length = 4;
    filter.stopwords = &stopwords;
    TokenBatch serial;
    // The reference: all 97 texts in one call on one thread.
    lexoran::core::tokenize_append(views, filter, 1, serial);
    for (const std::size_t threads : {2, 3, 8}) {
        checks.run("threads " + std::to_string(threads), [&] {
            TokenBatch parallel;
            // In two calls, as the binding makes them between progress updates.
            lexoran::core::tokenize_append(std::span(views).first(40), filter, threads, parallel);
            // The remaining 57 texts go into the same batch, so ids and row ends must carry on
            // from the first 40 for the result to equal the single call.
            lexoran::core::tokenize_append(std::span(views).subspan(40), filter, threads, parallel);
            checks.expect(parallel.rows.ids == serial.rows.ids, "ids differ");
            checks.expect(parallel.rows.ends == serial.rows.ends, "row ends differ");
            checks.expect(terms_of(parallel) == terms_of(serial), "terms differ");
        });
    }
    checks.run("filters", [&] {
        // Lower-cased, at most 4 code points, "the" a stop word: only these may be kept.
        for (const std::string& term : terms_of(serial))
            checks.expect(term == "beta" || term == "x" || term == "yy" || term == "a", "kept " + term);
    });
}

void check_rename_and_fields(Checks& checks) {
    checks.run("stems merge terms by first occurrence", [&] {
        // Ids are given in order of first occurrence: b 0, sa 1, c 2, sb 3, a 4. The rows are
        // therefore 0 1 2 and 3 4 before the renaming.
        const std::string a = "b sa c", b = "sb a";
        const std::vector<TextView> views = {{a.data(), a.size(), 1, true}, {b.data(), b.size(), 1, true}};
        TokenBatch batch;
        lexoran::core::tokenize_append(views, TokenFilter{}, 1, batch);
        // Terms b, sa, c, sb, a: both s-words become "s".
        const std::vector<std::string_view> names = {"b", "s", "c", "s", "a"};
        lexoran::core::rename_terms(batch, names);
        checks.expect(terms_of(batch) == std::vector<std::string>{"b", "s", "c", "a"}, joined(terms_of(batch)));
        checks.expect(batch.rows.ids == std::vector<TermId>{0, 1, 2, 1, 3}, "ids");
        // Moves the batch away, so the checks on its terms and ids have to come before this. Two
        // texts at two fields each make one document, hence one row in each field.
        const lexoran::core::FieldTokenBatch fields = lexoran::core::split_fields(std::move(batch), 2);
        checks.expect(fields.fields.size() == 2 && fields.fields[0].size() == 1 && fields.fields[1].size() == 1,
                      "field shape");
        // Row ends count from the start of their own field: the second text ends at 2 here, not at
        // 5 as in the joint batch.
        checks.expect(fields.fields[1].ids == std::vector<TermId>{1, 3} && fields.fields[1].ends[0] == 2,
                      "second field");
    });
}

}  // namespace

int main() {
    Checks checks;
    check_hand_cases(checks);
    check_widths_agree(checks);
    check_threads_agree(checks);
    check_rename_and_fields(checks);
    return checks.exit_code();
}
