#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "persistence/PickleOpcodes.hpp"

namespace lexoran::persistence {

// A pickle stream that is not plain data, is malformed, or would cost more to load than its size.
class PlainPickleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks a pickle stream before anything unpickles it: it walks the opcodes with a model of the
// unpickler's stack, mark stack and memo that records only the shape of each value. A stream
// passes when it only builds plain data (str, bytes, bytearray, int, float, bool, None, tuple,
// list, dict, set, frozenset), every instruction finds the operands it needs and lies within its
// frame, every memo index it names is one that the stream could have filled, and no value nests
// deeper than kMaxNesting. What passes is read by the unpickler exactly as the scan read it.
// Time and memory are linear in the stream's length.
//
// The stream may arrive in pieces: advance() resumes where the previous call stopped, so a file
// can be refused as soon as its first bad instruction has been read.
class PlainPickleScan {
public:
    // Far deeper than anything pickle.dump of Python 3.12 writes (about 1,500 levels at most), far
    // shallower than what overflows the C stack when the interpreter hashes a nested tuple.
    static constexpr std::uint32_t kMaxNesting = 4096;

    // Scans `data` (everything received so far; each call passes the previous data plus more)
    // from where the previous call stopped. Returns the length of the pickle through its STOP
    // once seen, nullopt while more bytes are needed. `complete` says no more bytes will come,
    // so a missing STOP is an error. Throws PlainPickleError.
    std::optional<std::size_t> advance(std::string_view data, bool complete);

private:
    enum class Shape : std::uint8_t { atom, bytearray, tuple, frozenset, list, dict, set };

    // Tuples and frozensets never change after they are built, so they carry their own depth;
    // lists, dicts and sets refer to an entry of containers_, shared by every reference to them.
    struct Value {
        Shape shape = Shape::atom;
        bool hashable = true;
        std::uint32_t depth = 0;
        std::size_t container = 0;
    };

    std::size_t fence() const;
    std::size_t pop_mark(std::size_t offset);
    void require_above_fence(std::size_t count, std::size_t offset) const;
    std::uint32_t depth_of(const Value& value) const;
    std::uint32_t nested_depth(std::size_t from, std::size_t offset) const;
    void require_hashable(std::size_t from, std::size_t step, std::size_t offset) const;
    void make_container(Shape shape, std::uint32_t depth);
    void make_immutable(Shape shape, std::size_t from, std::size_t offset);
    void add_to(std::size_t target, Shape shape, std::size_t from, std::size_t step, std::size_t offset);
    void memo_put(std::uint64_t index, std::size_t offset);
    void memo_get(std::uint64_t index, std::size_t offset);
    void execute(const pickle_opcodes::Opcode& opcode, std::string_view operand, std::size_t offset);

    std::size_t position_ = 0;
    std::size_t frame_end_ = 0;  // end of the current frame; instructions never cross it
    std::vector<Value> stack_;
    std::vector<std::size_t> marks_;
    std::vector<std::uint32_t> containers_;  // current depth of each list, dict and set
    std::vector<std::optional<Value>> memo_;
    std::size_t memo_filled_ = 0;  // set memo entries: where MEMOIZE stores next
    std::uint64_t memo_writes_ = 0;
};

}  // namespace lexoran::persistence
