"""A corpus every Python installation carries: the docstrings of the standard library.

Docstrings are read from the source files with ``ast``; nothing is imported or executed. The
demo and the benchmark's docstring corpus (bench/corpora.py) both take it from here.
"""

from __future__ import annotations

import ast
import re
import sysconfig
import tokenize as pytokenize
from dataclasses import dataclass
from pathlib import Path

WORD = re.compile(r"[a-z0-9]+")


def tokenize(text: str) -> list[str]:
    """Lower-case word split: the tokenizer of the demo and the benchmark."""
    return WORD.findall(text.lower())


@dataclass(frozen=True)
class Docstring:
    name: str  # qualified name, e.g. "json.decoder.JSONDecoder.decode"
    text: str

    @property
    def summary(self) -> str:
        first = self.text.strip().splitlines()[0] if self.text.strip() else ""
        return f"{self.name}: {first}"[:100]


def _module_name(path: Path, root: Path) -> str:
    parts = list(path.relative_to(root).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def _stdlib_files(limit_files: int | None = None) -> tuple[Path, list[Path]]:
    root = Path(sysconfig.get_paths()["stdlib"])
    skip = {"site-packages", "test", "tests", "idlelib", "lib2to3", "turtledemo", "__pycache__"}
    files = sorted(p for p in root.rglob("*.py") if not skip.intersection(p.relative_to(root).parts))
    return root, files if limit_files is None else files[:limit_files]


def stdlib_comments(limit_files: int | None = None) -> list[str]:
    """The comments of the pure-Python standard library (without their "#"), in a stable order."""
    found: list[str] = []
    for path in _stdlib_files(limit_files)[1]:
        try:
            with path.open(encoding="utf-8") as source:
                found.extend(tok.string.lstrip("#").strip() for tok in pytokenize.generate_tokens(source.readline)
                             if tok.type == pytokenize.COMMENT)
        except (SyntaxError, UnicodeDecodeError, ValueError, pytokenize.TokenError):
            continue
    return found


def stdlib_docstrings(limit_files: int | None = None) -> list[Docstring]:
    """Module, class and function docstrings of the pure-Python standard library, in a stable
    order (sorted file paths, then source order)."""
    root, files = _stdlib_files(limit_files)
    found: list[Docstring] = []
    for path in files:
        try:
            tree = ast.parse(path.read_text(encoding="utf-8"))
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        module = _module_name(path, root)
        stack: list[tuple[ast.AST, str]] = [(tree, module)]
        while stack:
            node, name = stack.pop()
            doc = ast.get_docstring(node, clean=True) if isinstance(
                node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)) else None
            if doc:
                found.append(Docstring(name, doc))
            children = [c for c in ast.iter_child_nodes(node)
                        if isinstance(c, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef))]
            stack.extend((c, f"{name}.{c.name}") for c in reversed(children))
    return found
