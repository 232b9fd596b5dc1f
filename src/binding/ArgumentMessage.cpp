/*
 * Builds the text of a mismatch error from the chain of overload records. The chain is walked
 * twice, once for the numbered signatures and once for the hints, with sketches of the given
 * values in between. The first record supplies the function's name and the constructor flag for
 * the whole chain.
 */
#include "binding/ArgumentMessage.hpp"

#include <string_view>
#include <vector>

#include "binding/ArgumentHints.hpp"
#include "binding/ValueSketch.hpp"

namespace lexoran::binding {

namespace {

using pybind11::detail::function_record;

// A constructor's "(self: lexoran.X, a: int) -> None" is shown as "lexoran.X(a: int)", as
// pybind11 shows it.
std::string shown_signature(const function_record& overloads, const function_record& one) {
    // For "(self: lexoran.X, a: int) -> None" start is 7, end 16, next 18 and returns 25, so the
    // pieces are "lexoran.X" and "a: int)", the latter with its closing bracket.
    const std::string_view signature = one.signature;
    if (!overloads.is_constructor) return std::string(signature);
    constexpr std::string_view kSelf = "(self: ";
    const std::size_t open = signature.find('(');
    const std::size_t start = open == std::string_view::npos ? signature.size() : open + kSelf.size();
    std::size_t end = signature.find(", ");
    std::size_t next = end + 2;
    // With self as the only parameter, both offsets point at the ')', which gives "lexoran.X()".
    if (end == std::string_view::npos) next = end = signature.find(')');
    const std::size_t returns = signature.rfind(" -> ");
    // Offsets that do not line up, npos among them, fall back to the signature as it is
    // registered.
    if (start >= signature.size() || start >= end || next >= signature.size() || returns < next)
        return std::string(signature);
    return std::string(signature.substr(start, end - start)) + "(" + std::string(signature.substr(next, returns - next));
}

}  // namespace

std::string incompatible_arguments(const function_record& overloads, PyObject* args, PyObject* kwargs) {
    std::string message = std::string(overloads.name) + "(): incompatible " +
                          (overloads.is_constructor ? "constructor" : "function") +
                          " arguments. The following argument types are supported:\n";
    int number = 0;
    for (const function_record* one = &overloads; one != nullptr; one = one->next)
        message += "    " + std::to_string(++number) + ". " + shown_signature(overloads, *one) + "\n";
    message += "\nInvoked with: ";
    bool some = false;
    // A constructor's first argument is the object being made, which the caller did not write, so
    // it is left out.
    for (Py_ssize_t i = overloads.is_constructor ? 1 : 0; i < PyTuple_GET_SIZE(args); ++i) {
        if (some) message += ", ";
        some = true;
        message += sketch(PyTuple_GET_ITEM(args, i));
    }
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
        message += some ? "; kwargs: " : "kwargs: ";
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        bool first = true;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!first) message += ", ";
            first = false;
            // PyUnicode_AsUTF8 fails for a str with lone surrogates; the error is cleared and the
            // key is sketched instead.
            const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
            if (name == nullptr) PyErr_Clear();
            message += (name == nullptr ? sketch(key) : std::string(name)) + "=" + sketch(value);
        }
    }
    std::vector<std::string> hints;
    for (const function_record* one = &overloads; one != nullptr; one = one->next)
        add_hints(one->signature, args, kwargs, hints);
    for (const std::string& hint : hints) message += "\n" + hint;
    return message;
}

}  // namespace lexoran::binding
