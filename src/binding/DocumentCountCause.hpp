#pragma once
#include <Python.h>

// "Parameter 'n' exceeds the document length." keeps its type and text; its cause (printed above
// it in a traceback) says why: the model holds no documents (never built, or built from nothing)
// and what to call, or how many it holds. A cause rather than a note: a note would become part of
// what pytest.raises(match=...) reads, and that match is anchored on the exact text.
namespace lexoran::binding {

// Called with the error of a failed call pending and the call's arguments; chains the cause when
// the error is that IndexError and the first argument a lexoran model.
void explain_document_count(PyObject* args);

}  // namespace lexoran::binding
