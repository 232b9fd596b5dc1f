#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// The opcodes of pickle protocols 0 to 5 and the layout of each one's operand: enough to walk a
// stream instruction by instruction without interpreting it.
namespace lexoran::persistence::pickle_opcodes {

enum class Operand : std::uint8_t {
    none,
    fixed,           // `width` bytes
    counted,         // an unsigned little-endian length of `width` bytes, then that many bytes
    signed_counted,  // the same with a signed length (a negative one is malformed)
    line,            // bytes through the next '\n'
};

struct Opcode {
    char code;
    std::string_view name;
    Operand operand;
    std::uint8_t width;
    // False for everything that imports, calls or looks up something outside the stream.
    bool plain;
};

inline constexpr Opcode kOpcodes[] = {
    {'(', "MARK", Operand::none, 0, true},
    {'.', "STOP", Operand::none, 0, true},
    {'0', "POP", Operand::none, 0, true},
    {'1', "POP_MARK", Operand::none, 0, true},
    {'2', "DUP", Operand::none, 0, true},
    {'F', "FLOAT", Operand::line, 0, true},
    {'I', "INT", Operand::line, 0, true},
    {'J', "BININT", Operand::fixed, 4, true},
    {'K', "BININT1", Operand::fixed, 1, true},
    {'L', "LONG", Operand::line, 0, true},
    {'M', "BININT2", Operand::fixed, 2, true},
    {'N', "NONE", Operand::none, 0, true},
    {'P', "PERSID", Operand::line, 0, false},
    {'Q', "BINPERSID", Operand::none, 0, false},
    {'R', "REDUCE", Operand::none, 0, false},
    {'S', "STRING", Operand::line, 0, true},
    {'T', "BINSTRING", Operand::signed_counted, 4, true},
    {'U', "SHORT_BINSTRING", Operand::counted, 1, true},
    {'V', "UNICODE", Operand::line, 0, true},
    {'X', "BINUNICODE", Operand::counted, 4, true},
    {'a', "APPEND", Operand::none, 0, true},
    {'b', "BUILD", Operand::none, 0, false},
    {'c', "GLOBAL", Operand::line, 0, false},
    {'d', "DICT", Operand::none, 0, true},
    {'}', "EMPTY_DICT", Operand::none, 0, true},
    {'e', "APPENDS", Operand::none, 0, true},
    {'g', "GET", Operand::line, 0, true},
    {'h', "BINGET", Operand::fixed, 1, true},
    {'i', "INST", Operand::line, 0, false},
    {'j', "LONG_BINGET", Operand::fixed, 4, true},
    {'l', "LIST", Operand::none, 0, true},
    {']', "EMPTY_LIST", Operand::none, 0, true},
    {'o', "OBJ", Operand::none, 0, false},
    {'p', "PUT", Operand::line, 0, true},
    {'q', "BINPUT", Operand::fixed, 1, true},
    {'r', "LONG_BINPUT", Operand::fixed, 4, true},
    {'s', "SETITEM", Operand::none, 0, true},
    {'t', "TUPLE", Operand::none, 0, true},
    {')', "EMPTY_TUPLE", Operand::none, 0, true},
    {'u', "SETITEMS", Operand::none, 0, true},
    {'G', "BINFLOAT", Operand::fixed, 8, true},
    {'\x80', "PROTO", Operand::fixed, 1, true},
    {'\x81', "NEWOBJ", Operand::none, 0, false},
    {'\x82', "EXT1", Operand::fixed, 1, false},
    {'\x83', "EXT2", Operand::fixed, 2, false},
    {'\x84', "EXT4", Operand::fixed, 4, false},
    {'\x85', "TUPLE1", Operand::none, 0, true},
    {'\x86', "TUPLE2", Operand::none, 0, true},
    {'\x87', "TUPLE3", Operand::none, 0, true},
    {'\x88', "NEWTRUE", Operand::none, 0, true},
    {'\x89', "NEWFALSE", Operand::none, 0, true},
    {'\x8a', "LONG1", Operand::counted, 1, true},
    {'\x8b', "LONG4", Operand::signed_counted, 4, true},
    {'B', "BINBYTES", Operand::counted, 4, true},
    {'C', "SHORT_BINBYTES", Operand::counted, 1, true},
    {'\x8c', "SHORT_BINUNICODE", Operand::counted, 1, true},
    {'\x8d', "BINUNICODE8", Operand::counted, 8, true},
    {'\x8e', "BINBYTES8", Operand::counted, 8, true},
    {'\x8f', "EMPTY_SET", Operand::none, 0, true},
    {'\x90', "ADDITEMS", Operand::none, 0, true},
    {'\x91', "FROZENSET", Operand::none, 0, true},
    {'\x92', "NEWOBJ_EX", Operand::none, 0, false},
    {'\x93', "STACK_GLOBAL", Operand::none, 0, false},
    {'\x94', "MEMOIZE", Operand::none, 0, true},
    {'\x95', "FRAME", Operand::fixed, 8, true},
    {'\x96', "BYTEARRAY8", Operand::counted, 8, true},
    {'\x97', "NEXT_BUFFER", Operand::none, 0, false},
    {'\x98', "READONLY_BUFFER", Operand::none, 0, false},
};

// The opcode of a byte, or nullptr for a byte that is no opcode.
inline const Opcode* find(char code) {
    static constexpr auto kByByte = [] {
        std::array<const Opcode*, 256> table{};
        for (const Opcode& opcode : kOpcodes) table[static_cast<unsigned char>(opcode.code)] = &opcode;
        return table;
    }();
    return kByByte[static_cast<unsigned char>(code)];
}

}  // namespace lexoran::persistence::pickle_opcodes
