/*
 * Throws a system error number as Python's OSError, passing it through errno because the
 * PyErr_SetFromErrno calls read it from there.
 */
#include "binding/files/OsError.hpp"

#include <cerrno>

namespace lexoran::binding::files {

void raise_os_error(int error_number, py::handle path) {
    errno = error_number;
    if (path) PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    else PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

}  // namespace lexoran::binding::files
