#pragma once
#include <Python.h>

// "Parameter 'n' exceeds the document length." keeps its text; when the model holds no documents
// (never built, or built from nothing) a note says so and what to call, and otherwise how many
// it holds.
namespace lexoran::binding {

// Called with the error of a failed call set and the call's arguments; adds the note when the
// error is that IndexError and the first argument a lexoran model.
void note_document_count(PyObject* args);

}  // namespace lexoran::binding
