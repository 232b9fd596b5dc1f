"""Memory readings of the current process (Linux /proc)."""

from __future__ import annotations

import ctypes
import gc


def _status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb() -> float:
    return _status_kb("VmRSS") / 1024.0


def hwm_mb() -> float:
    return _status_kb("VmHWM") / 1024.0


def reset_peak() -> bool:
    """Reset the process's resident-memory high-water mark (Linux >= 4.0)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


_LIBC = None


def release_free_memory() -> None:
    """Collect garbage and hand free malloc memory back to the OS, so that RSS shows
    what is still in use (the same treatment for every system)."""
    global _LIBC
    gc.collect()
    try:
        if _LIBC is None:
            _LIBC = ctypes.CDLL("libc.so.6")
        _LIBC.malloc_trim(0)
    except OSError:
        pass
