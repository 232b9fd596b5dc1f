// pybind11 references _PyThreadState_UncheckedGet, which Python 3.13 no longer exports. Under
// such an interpreter the module would fail at symbol resolution before it could report the
// version mismatch; this weak fallback lets the load reach the version check. Under Python 3.12
// the interpreter's own definition is found first and this one is never used.
#include <Python.h>

extern "C" __attribute__((weak)) PyThreadState* _PyThreadState_UncheckedGet(void) {
    return PyGILState_GetThisThreadState();
}
