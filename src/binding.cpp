// The lexoran module: class registration and conversions only; the work is in model/ and core/.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "binding/ArgumentErrors.hpp"
#include "binding/Casters.hpp"
#include "binding/LiveObjects.hpp"
#include "binding/Registration.hpp"
#include "binding/TextCorpus.hpp"

// pybind11 refuses a class whose declared base is not registered yet, so register_base has to stay
// ahead of any class that derives from Base. shorten_argument_errors walks the module's dictionary
// as it stands at that moment, so a function added after it would keep pybind11's long message.
PYBIND11_MODULE(lexoran, module) {
    module.attr("__version__") = LEXORAN_VERSION;
    lexoran::binding::register_unicode_check(module);
    lexoran::binding::register_errors(module);
    lexoran::binding::register_base(module);
    lexoran::binding::register_tfidf(module);
    lexoran::binding::register_bm25(module);
    lexoran::binding::register_bm11_bm15(module);
    lexoran::binding::register_bm25l_bm25plus(module);
    lexoran::binding::register_bm25t(module);
    lexoran::binding::register_bm25f(module);
    lexoran::binding::register_load_index(module);
    lexoran::binding::register_attached_index_files(module);
    lexoran::binding::register_containment(module);
    lexoran::binding::register_text_corpus(module);
    lexoran::binding::register_tokenizer(module);
    lexoran::binding::register_text_layer_exports(module);
    lexoran::binding::register_docs(module);
    // Before __init__ is replaced below: the replacement calls the guarded original.
    lexoran::binding::shorten_argument_errors(module);
    // Looking up a name that is not registered raises AttributeError and fails the import. The
    // list is kept by hand: a class left out of it is not passed to refuse_second_initialization.
    for (const char* name : {"Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F", "Tokenizer"})
        lexoran::binding::refuse_second_initialization(module.attr(name));
}
