#pragma once
#include <pybind11/pybind11.h>

#include "model/BM11.hpp"
#include "model/BM15.hpp"
#include "model/BM25.hpp"
#include "model/BM25F.hpp"
#include "model/BM25L.hpp"
#include "model/BM25Plus.hpp"
#include "model/BM25T.hpp"
#include "model/Base.hpp"
#include "model/TfIdf.hpp"

// An object made by __new__ alone (cls.__new__(cls), or a pickle that leaves out the state) has
// no native object yet, and pybind11 would hand its methods freshly allocated raw memory. Every
// model argument (self included) is checked first: such an object raises TypeError instead.
namespace lexoran::binding {

namespace py = pybind11;

// Whether `object` holds its native object (its __init__ or __setstate__ ran).
bool holds_native_object(py::handle object);
// TypeError naming the class, for an object that does not hold its native object.
[[noreturn]] void raise_uninitialized(py::handle object);

// __init__ and __setstate__ of `cls` refuse an object that already holds its native object
// (pybind11 would silently ignore the call).
void refuse_second_initialization(py::handle cls);

}  // namespace lexoran::binding

namespace pybind11::detail {

template <class Model>
struct initialized_model_caster : type_caster_base<Model> {
    bool load(handle source, bool convert) {
        if (isinstance<Model>(source) && !lexoran::binding::holds_native_object(source))
            lexoran::binding::raise_uninitialized(source);
        return type_caster_base<Model>::load(source, convert);
    }
};

template <>
struct type_caster<lexoran::model::Base> : initialized_model_caster<lexoran::model::Base> {};
template <>
struct type_caster<lexoran::model::TFIDF> : initialized_model_caster<lexoran::model::TFIDF> {};
template <>
struct type_caster<lexoran::model::BM25> : initialized_model_caster<lexoran::model::BM25> {};
template <>
struct type_caster<lexoran::model::BM11> : initialized_model_caster<lexoran::model::BM11> {};
template <>
struct type_caster<lexoran::model::BM15> : initialized_model_caster<lexoran::model::BM15> {};
template <>
struct type_caster<lexoran::model::BM25L> : initialized_model_caster<lexoran::model::BM25L> {};
template <>
struct type_caster<lexoran::model::BM25Plus> : initialized_model_caster<lexoran::model::BM25Plus> {};
template <>
struct type_caster<lexoran::model::BM25T> : initialized_model_caster<lexoran::model::BM25T> {};
template <>
struct type_caster<lexoran::model::BM25F> : initialized_model_caster<lexoran::model::BM25F> {};

}  // namespace pybind11::detail
