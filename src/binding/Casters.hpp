/*
 * Converts Python arguments into the native batches, lists and term tables that bound functions
 * take. For the two token batches load() first looks for a corpus object that already holds the
 * native form and takes its batch; only otherwise does it walk nested Python sequences and fill a
 * vocabulary and its rows. The remaining casters hand the work to one loader or codec function
 * each. In each of them the result lands in the member named value, which pybind11 reads only
 * after load() has returned true.
 */
#pragma once
// Argument and attribute conversions for the native types of lexoran. A value that does not fit
// makes load() return false, which pybind11 reports as its standard TypeError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "binding/LiveObjects.hpp"
#include "binding/TextCorpus.hpp"
#include "binding/TokenInput.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/TokenBatch.hpp"
#include "binding/files/MemberCodec.hpp"

namespace pybind11::detail {

template <>
struct type_caster<lexoran::core::TokenBatch> {
    PYBIND11_TYPE_CASTER(lexoran::core::TokenBatch, const_name("list[list[str]]"));
    bool load(handle source, bool) {
        // A native corpus skips the walk over Python strings. It is reached through a pointer to
        // const, so the caller's object stays usable for further calls.
        if (const auto* corpus = lexoran::binding::native_corpus<lexoran::binding::TokenCorpus>(source)) {
            value = corpus->batch;
            return true;
        }
        // Rows and vocabulary are filled together, so both start empty here.
        value = {};
        return lexoran::binding::load_rows(source, value.vocabulary, value.rows);
    }
};

template <>
struct type_caster<lexoran::core::FieldTokenBatch> {
    PYBIND11_TYPE_CASTER(lexoran::core::FieldTokenBatch, const_name("list[list[list[str]]]"));
    bool load(handle source, bool) {
        if (const auto* corpus = lexoran::binding::native_corpus<lexoran::binding::FieldTokenCorpus>(source)) {
            value = corpus->batch;
            return true;
        }
        value = {};
        // str and bytes count as sequences in Python and would otherwise be taken apart character
        // by character as if they were fields.
        if (!PySequence_Check(source.ptr()) || PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()))
            return false;
        const object fields = reinterpret_steal<object>(PySequence_Fast(source.ptr(), ""));
        if (!fields) {
            // Returning false tells pybind11 to try the next overload, which must not start with a
            // Python error still pending.
            PyErr_Clear();
            return false;
        }
        for (Py_ssize_t f = 0; f < PySequence_Fast_GET_SIZE(fields.ptr()); ++f) {
            const object field = reinterpret_borrow<object>(PySequence_Fast_GET_ITEM(fields.ptr(), f));
            // The field is appended before it is loaded so that back() is the place to fill. The
            // same vocabulary goes into each call, so the fields share one set of tokens. When a
            // field fails, the half-filled value is left behind and load() reports false.
            value.fields.emplace_back();
            if (!lexoran::binding::load_rows(field, value.vocabulary, value.fields.back())) return false;
        }
        return true;
    }
};

template <>
struct type_caster<lexoran::binding::TextList> {
    PYBIND11_TYPE_CASTER(lexoran::binding::TextList, const_name("list[str]"));
    bool load(handle source, bool) { return lexoran::binding::load_text_list(source, value); }
};

template <>
struct type_caster<lexoran::binding::FieldDocumentList> {
    PYBIND11_TYPE_CASTER(lexoran::binding::FieldDocumentList, const_name("list[dict[str, str]]"));
    bool load(handle source, bool) { return lexoran::binding::load_field_documents(source, value); }
};

// Term-keyed members, converted by the same codec as model files.
template <class T, class Convert>
bool load_with(T& value, handle source, Convert&& convert) {
    // Only cast_error means that the value does not fit. Other exceptions pass through to the
    // caller, and value is assigned only once convert has returned.
    try {
        value = convert(source);
        return true;
    } catch (const cast_error&) {
        return false;
    }
}

template <>
struct type_caster<lexoran::core::TermDoubles> {
    PYBIND11_TYPE_CASTER(lexoran::core::TermDoubles, const_name("dict[str, float]"));
    bool load(handle source, bool) { return load_with(value, source, lexoran::binding::files::codec::to_term_doubles); }
};

template <>
struct type_caster<lexoran::core::TermColumns> {
    PYBIND11_TYPE_CASTER(lexoran::core::TermColumns, const_name("dict[str, list[float]]"));
    bool load(handle source, bool) { return load_with(value, source, lexoran::binding::files::codec::to_term_columns); }
};

template <>
struct type_caster<lexoran::core::DocTermRows> {
    PYBIND11_TYPE_CASTER(lexoran::core::DocTermRows, const_name("list[dict[str, int]]"));
    bool load(handle source, bool) { return load_with(value, source, lexoran::binding::files::codec::to_doc_term_rows); }
};

}  // namespace pybind11::detail
