#include "persistence/PlainPickleScan.hpp"

#include <algorithm>
#include <string>

namespace lexoran::persistence {

namespace {

using pickle_opcodes::Opcode;
using pickle_opcodes::Operand;

constexpr unsigned kHighestProtocol = 5;

[[noreturn]] void malformed(std::size_t offset, const std::string& what) {
    throw PlainPickleError("malformed pickle at byte " + std::to_string(offset) + ": " + what);
}

std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// A memo index written as decimal digits (GET, PUT); anything else is refused.
std::uint64_t decimal_index(std::string_view digits, std::size_t offset) {
    if (digits.empty()) malformed(offset, "memo index without digits");
    std::uint64_t value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9') malformed(offset, "memo index is not a decimal number");
        // Any index this large is refused later anyway; saturate instead of overflowing.
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(digit - '0'), UINT64_MAX / 16);
    }
    return value;
}

struct Instruction {
    std::string_view operand;
    std::size_t end;  // offset just past the instruction
};

// The operand of the instruction whose opcode is at `offset`, or nullopt while its bytes have not
// all arrived. A length is only trusted against the bytes actually present.
std::optional<Instruction> read_instruction(const Opcode& opcode, std::string_view data, std::size_t offset) {
    const std::size_t start = offset + 1;
    const std::size_t available = data.size() - start;
    switch (opcode.operand) {
        case Operand::none:
            return Instruction{{}, start};
        case Operand::fixed:
            if (available < opcode.width) return std::nullopt;
            return Instruction{data.substr(start, opcode.width), start + opcode.width};
        case Operand::counted:
        case Operand::signed_counted: {
            if (available < opcode.width) return std::nullopt;
            std::uint64_t length = little_endian(data.substr(start, opcode.width));
            if (opcode.operand == Operand::signed_counted && (length >> (8 * opcode.width - 1)) != 0)
                malformed(offset, std::string(opcode.name) + " with a negative length");
            if (length > available - opcode.width) return std::nullopt;
            const std::size_t body = start + opcode.width;
            return Instruction{data.substr(body, static_cast<std::size_t>(length)), body + static_cast<std::size_t>(length)};
        }
        case Operand::line: {
            const std::size_t newline = data.find('\n', start);
            if (newline == std::string_view::npos) return std::nullopt;
            return Instruction{data.substr(start, newline - start), newline + 1};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> PlainPickleScan::advance(std::string_view data, bool complete) {
    while (true) {
        const std::size_t offset = position_;
        if (offset >= data.size()) {
            if (complete) malformed(offset, "pickle data was truncated (no STOP)");
            return std::nullopt;
        }
        const Opcode* opcode = pickle_opcodes::find(data[offset]);
        if (opcode == nullptr) {
            const auto byte = static_cast<unsigned char>(data[offset]);
            static constexpr char kHex[] = "0123456789abcdef";
            malformed(offset, std::string("invalid opcode 0x") + kHex[byte >> 4] + kHex[byte & 15]);
        }
        if (!opcode->plain)
            throw PlainPickleError("refused at byte " + std::to_string(offset) + ": " + std::string(opcode->name) +
                                   " is not plain data (files of lexoran hold no globals, objects or extensions)");
        std::optional<Instruction> instruction = read_instruction(*opcode, data, offset);
        if (offset < frame_end_) {
            // The unpickler holds a frame in a buffer of its own and drops what is left of it
            // when an instruction reads past its end: such a stream means something else to it.
            if (opcode->code == '\x95') malformed(offset, "FRAME inside a frame");
            if (!instruction || instruction->end > frame_end_)
                malformed(offset, std::string(opcode->name) + " crosses the end of its frame");
        }
        if (instruction && opcode->code == '\x95') {
            // A frame announces how many bytes follow; the unpickler reads them all at once.
            const std::uint64_t frame = little_endian(instruction->operand);
            if (frame > data.size() - instruction->end) instruction.reset();
            else frame_end_ = instruction->end + static_cast<std::size_t>(frame);
        }
        if (!instruction) {
            if (complete) malformed(offset, std::string(opcode->name) + " runs past the end of the data (truncated)");
            return std::nullopt;
        }
        if (opcode->code == '.') {
            require_above_fence(1, offset);
            position_ = instruction->end;
            // The unpickler still reads the rest of a frame that holds the STOP.
            return std::max(position_, frame_end_);
        }
        execute(*opcode, instruction->operand, offset);
        position_ = instruction->end;
    }
}

std::size_t PlainPickleScan::fence() const { return marks_.empty() ? 0 : marks_.back(); }

std::size_t PlainPickleScan::pop_mark(std::size_t offset) {
    if (marks_.empty()) malformed(offset, "could not find MARK");
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    return mark;
}

void PlainPickleScan::require_above_fence(std::size_t count, std::size_t offset) const {
    if (stack_.size() < fence() + count) malformed(offset, "unpickling stack underflow");
}

std::uint32_t PlainPickleScan::depth_of(const Value& value) const {
    switch (value.shape) {
        case Shape::list:
        case Shape::dict:
        case Shape::set:
            return containers_[value.container];
        default:
            return value.depth;
    }
}

// One more than the deepest of stack_[from:], the depth of a container holding them.
std::uint32_t PlainPickleScan::nested_depth(std::size_t from, std::size_t offset) const {
    std::uint32_t deepest = 0;
    for (std::size_t i = from; i < stack_.size(); ++i) deepest = std::max(deepest, depth_of(stack_[i]));
    if (deepest >= kMaxNesting)
        malformed(offset, "values nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return deepest + 1;
}

// Every `step`-th value of stack_[from:] (dict keys, set members) must be hashable: the
// unpickler would fail on it only after building everything before it.
void PlainPickleScan::require_hashable(std::size_t from, std::size_t step, std::size_t offset) const {
    for (std::size_t i = from; i < stack_.size(); i += step)
        if (!stack_[i].hashable) malformed(offset, "unhashable dict key or set member");
}

void PlainPickleScan::make_container(Shape shape, std::uint32_t depth) {
    containers_.push_back(depth);
    stack_.push_back(Value{shape, false, 0, containers_.size() - 1});
}

// A tuple or frozenset of stack_[from:], replacing them.
void PlainPickleScan::make_immutable(Shape shape, std::size_t from, std::size_t offset) {
    if (from < fence()) malformed(offset, "unpickling stack underflow");
    if (shape == Shape::frozenset) require_hashable(from, 1, offset);
    Value made{shape, true, nested_depth(from, offset), 0};
    for (std::size_t i = from; i < stack_.size(); ++i) made.hashable = made.hashable && stack_[i].hashable;
    stack_.resize(from);
    stack_.push_back(made);
}

// Adds stack_[from:] to the container at stack_[target] (APPEND(S), SETITEM(S), ADDITEMS) and pops
// them. The container's depth is raised; containers already holding it are not revisited, which
// only matters for hashing, and hashing stops at the first list, dict or set.
void PlainPickleScan::add_to(std::size_t target, Shape shape, std::size_t from, std::size_t step, std::size_t offset) {
    const Value& container = stack_[target];
    if (container.shape != shape) {
        static constexpr const char* kNames[] = {"a list", "a dict", "a set"};
        malformed(offset, std::string("items added to a value that is not ") +
                              kNames[shape == Shape::list ? 0 : shape == Shape::dict ? 1 : 2]);
    }
    if (step == 2 && (stack_.size() - from) % 2 != 0) malformed(offset, "odd number of items for SETITEMS");
    if (shape != Shape::list) require_hashable(from, step, offset);
    std::uint32_t& depth = containers_[container.container];
    depth = std::max(depth, nested_depth(from, offset));
    stack_.resize(from);
}

// A memo index is at most the number of memo writes before it, as pickle writes them: the memo
// the unpickler allocates stays proportional to the stream.
void PlainPickleScan::memo_put(std::uint64_t index, std::size_t offset) {
    require_above_fence(1, offset);
    if (index > memo_writes_)
        malformed(offset, "memo index " + std::to_string(index) + " is beyond the " + std::to_string(memo_writes_) +
                              " memo entries written before it");
    ++memo_writes_;
    const auto slot = static_cast<std::size_t>(index);
    if (slot >= memo_.size()) memo_.resize(slot + 1);
    if (!memo_[slot]) ++memo_filled_;
    memo_[slot] = stack_.back();
}

void PlainPickleScan::memo_get(std::uint64_t index, std::size_t offset) {
    if (index >= memo_.size() || !memo_[static_cast<std::size_t>(index)])
        malformed(offset, "memo index " + std::to_string(index) + " was never written");
    stack_.push_back(*memo_[static_cast<std::size_t>(index)]);
}

void PlainPickleScan::execute(const Opcode& opcode, std::string_view operand, std::size_t offset) {
    const Value atom{};
    switch (opcode.code) {
        case '(':
            if (marks_.size() >= kMaxNesting)
                malformed(offset, "more than " + std::to_string(kMaxNesting) + " nested MARKs");
            marks_.push_back(stack_.size());
            return;
        case '0':
            // As the unpickler does: a MARK on top of the stack is what POP removes.
            if (!marks_.empty() && marks_.back() == stack_.size()) {
                marks_.pop_back();
                return;
            }
            require_above_fence(1, offset);
            stack_.pop_back();
            return;
        case '1':
            stack_.resize(pop_mark(offset));
            return;
        case '2':
            require_above_fence(1, offset);
            stack_.push_back(stack_.back());
            return;
        case '\x80':
            if (static_cast<unsigned char>(operand[0]) > kHighestProtocol)
                malformed(offset, "unsupported pickle protocol " + std::to_string(static_cast<unsigned char>(operand[0])));
            return;
        case '\x95':  // FRAME: the framed bytes are ordinary instructions
            return;
        case 'F': case 'I': case 'J': case 'K': case 'L': case 'M': case 'N': case 'S': case 'T': case 'U':
        case 'V': case 'X': case 'G': case '\x88': case '\x89': case '\x8a': case '\x8b': case 'B': case 'C':
        case '\x8c': case '\x8d': case '\x8e':
            stack_.push_back(atom);
            return;
        case '\x96':
            stack_.push_back(Value{Shape::bytearray, false, 0, 0});
            return;
        case ')':
            make_immutable(Shape::tuple, stack_.size(), offset);
            return;
        case '\x85': case '\x86': case '\x87': {
            const std::size_t count = static_cast<std::size_t>(opcode.code - '\x84');
            require_above_fence(count, offset);
            make_immutable(Shape::tuple, stack_.size() - count, offset);
            return;
        }
        case 't':
            make_immutable(Shape::tuple, pop_mark(offset), offset);
            return;
        case '\x91':
            make_immutable(Shape::frozenset, pop_mark(offset), offset);
            return;
        case ']':
            make_container(Shape::list, 1);
            return;
        case '}':
            make_container(Shape::dict, 1);
            return;
        case '\x8f':
            make_container(Shape::set, 1);
            return;
        case 'l': {
            const std::size_t mark = pop_mark(offset);
            const std::uint32_t depth = nested_depth(mark, offset);
            stack_.resize(mark);
            make_container(Shape::list, depth);
            return;
        }
        case 'd': {
            const std::size_t mark = pop_mark(offset);
            if ((stack_.size() - mark) % 2 != 0) malformed(offset, "odd number of items for DICT");
            require_hashable(mark, 2, offset);
            const std::uint32_t depth = nested_depth(mark, offset);
            stack_.resize(mark);
            make_container(Shape::dict, depth);
            return;
        }
        case 'a':
            if (stack_.size() < fence() + 2) malformed(offset, "unpickling stack underflow");
            add_to(stack_.size() - 2, Shape::list, stack_.size() - 1, 1, offset);
            return;
        case 's':
            if (stack_.size() < fence() + 3) malformed(offset, "unpickling stack underflow");
            add_to(stack_.size() - 3, Shape::dict, stack_.size() - 2, 2, offset);
            return;
        case 'e': case 'u': case '\x90': {
            // The container sits just below the mark; with nothing after the mark the unpickler
            // does nothing, whatever the container is.
            const std::size_t mark = pop_mark(offset);
            if (mark <= fence()) malformed(offset, "unpickling stack underflow");
            if (mark == stack_.size()) return;
            const Shape shape = opcode.code == 'e' ? Shape::list : opcode.code == 'u' ? Shape::dict : Shape::set;
            add_to(mark - 1, shape, mark, shape == Shape::dict ? 2 : 1, offset);
            return;
        }
        case 'p': case 'q': case 'r':
            memo_put(opcode.code == 'p' ? decimal_index(operand, offset) : little_endian(operand), offset);
            return;
        case '\x94':
            memo_put(memo_filled_, offset);
            return;
        case 'g': case 'h': case 'j':
            memo_get(opcode.code == 'g' ? decimal_index(operand, offset) : little_endian(operand), offset);
            return;
        default:
            malformed(offset, "unexpected opcode " + std::string(opcode.name));
    }
}

}  // namespace lexoran::persistence
