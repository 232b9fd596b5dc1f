# Every target builds its own virtual environment with Python 3.12 and installs what it needs.
SHELL := /bin/bash
PYTHON312 := $(shell tools/find-python.sh)
# One compile job per core in every CMake build made here.
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)
VENV := .venv
PY := $(VENV)/bin/python
BUILD_VENV := .venv-build
BUILD_PY := $(BUILD_VENV)/bin/python
CMAKE := $(BUILD_VENV)/bin/cmake
CTEST := $(BUILD_VENV)/bin/ctest
PYBIND11_DIR = $$($(BUILD_PY) -m pybind11 --cmakedir)
BENCH_VENV := .venv-bench
BENCH_PY := $(BENCH_VENV)/bin/python
PACKAGE_SOURCES := $(shell find src stubs python tools -type f -not -path '*/__pycache__/*') \
	pyproject.toml CMakeLists.txt README.md LICENSE
# The wheel's CMake build directory; the C++ tests are built in it too, from the same core objects.
WHEEL_BUILD := build/wheel
WHEEL_STAMP := dist/.wheel-built
WHEEL = $$(ls dist/lexoran-*.whl)

.PHONY: wheel sdist demo test bench sanitize clean

# The tools that build and repair the wheel, in one lasting environment: its paths stay the same,
# so the build directory stays valid and a rebuild compiles only what changed.
$(BUILD_VENV)/.created: requirements-build.txt
	rm -rf $(BUILD_VENV)
	$(PYTHON312) -m venv $(BUILD_VENV)
	$(BUILD_PY) -m pip install -q --upgrade pip
	$(BUILD_PY) -m pip install -q -r requirements-build.txt
	touch $@

# The manylinux wheel in dist/, built once and installed by every target below.
wheel: $(WHEEL_STAMP)
$(WHEEL_STAMP): $(BUILD_VENV)/.created $(PACKAGE_SOURCES)
	tools/build-wheel.sh $(BUILD_PY) -C build-dir=$(WHEEL_BUILD) -C cmake.define.LEXORAN_CPP_TESTS=ON
	touch $@

# The source distribution, for building the wheel elsewhere (it holds what the build needs).
sdist: $(BUILD_VENV)/.created
	rm -f dist/lexoran-*.tar.gz
	$(BUILD_PY) -m build --sdist --no-isolation --outdir dist .

# A new environment for every new wheel, holding the wheel (with the dask extra) and the test
# requirements and nothing of the source tree: the suite runs against what users install.
$(VENV)/.installed: $(WHEEL_STAMP) requirements-test.txt
	rm -rf $(VENV)
	$(PYTHON312) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q "$(WHEEL)[dask]" -r requirements-test.txt
	touch $@

demo: $(VENV)/.installed
	$(PY) examples/demo.py

# The C++ tests of the kernels first (plain executables over the wheel's own core objects), then
# the Python suite against the installed wheel; LEXORAN_WHEEL lets it check that it does.
test: $(VENV)/.installed
	$(CMAKE) --build $(WHEEL_BUILD) --target cpp_tests
	$(CTEST) --test-dir $(WHEEL_BUILD) --output-on-failure -j$(CMAKE_BUILD_PARALLEL_LEVEL)
	LEXORAN_WHEEL=$$(realpath dist/lexoran-*.whl) $(PY) -m pytest -q tests

$(BENCH_VENV)/.created:
	$(PYTHON312) -m venv $(BENCH_VENV)
	$(BENCH_PY) -m pip install -q --upgrade pip
	touch $@

$(BENCH_VENV)/.bench-deps: $(BENCH_VENV)/.created bench/requirements.txt
	$(BENCH_PY) -m pip install -q -r bench/requirements.txt
	touch $@

$(BENCH_VENV)/.installed: $(BENCH_VENV)/.created $(BENCH_VENV)/.bench-deps $(WHEEL_STAMP)
	$(BENCH_PY) -m pip install -q "$(WHEEL)[dask]"
	$(BENCH_PY) -m pip install -q --force-reinstall --no-deps "$(WHEEL)"
	touch $@

bench: $(BENCH_VENV)/.installed $(BENCH_VENV)/.bench-deps
	$(BENCH_PY) bench/run.py
	$(BENCH_PY) bench/index_files.py
	$(BENCH_PY) bench/file_formats.py
	$(BENCH_PY) bench/edits.py
	$(BENCH_PY) bench/sharded.py
	$(BENCH_PY) bench/realistic.py
	$(BENCH_PY) bench/realistic.py --source packages
	$(BENCH_PY) bench/many_wanted.py
	$(BENCH_PY) bench/text.py

# The C++ tests and the test suite against an address- and undefined-behaviour-sanitized build of
# the core and the module (the installed package is there for its stubs, which the stub test
# reads), with the interleaving state machines run longer. Reports go to files, child processes'
# included, and any report fails the run: output that pytest captures cannot hide one.
REPORTS := $(abspath build/sanitizer-reports)
sanitize: $(VENV)/.installed $(BUILD_VENV)/.created
	$(CMAKE) -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Release -DLEXORAN_SANITIZE=ON -DLEXORAN_CPP_TESTS=ON \
		-Dpybind11_DIR=$(PYBIND11_DIR) -DPython_EXECUTABLE=$(abspath $(PY))
	$(CMAKE) --build build/sanitize --target lexoran cpp_tests
	$(CTEST) --test-dir build/sanitize --output-on-failure -j$(CMAKE_BUILD_PARALLEL_LEVEL)
	rm -rf $(REPORTS) && mkdir -p $(REPORTS)
	PYTHONPATH=$(abspath build/sanitize):$(abspath python) LEXORAN_MACHINE_EXAMPLES=80 \
		ASAN_OPTIONS=detect_leaks=0:log_path=$(REPORTS)/asan \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(REPORTS)/ubsan \
		LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
		$(PY) -m pytest -q -p no:cacheprovider tests; status=$$?; \
		tools/sanitizer-reports.sh $(REPORTS) && exit $$status
	# The threaded tests (queries, and the tokenizer's batches) again under the thread sanitizer (CPython's own locks are pthread locks,
	# which it sees, so the interpreter lock's hand-overs order memory as they should).
	$(CMAKE) -S . -B build/tsan -DCMAKE_BUILD_TYPE=Release -DLEXORAN_TSAN=ON \
		-Dpybind11_DIR=$(PYBIND11_DIR) -DPython_EXECUTABLE=$(abspath $(PY))
	$(CMAKE) --build build/tsan
	PYTHONPATH=$(abspath build/tsan) TSAN_OPTIONS=halt_on_error=1:report_signal_unsafe=0:log_path=$(REPORTS)/tsan \
		LD_PRELOAD="$$(g++ -print-file-name=libtsan.so)" \
		$(PY) -m pytest -q -p no:cacheprovider tests/test_threads.py $(wildcard tests/test_search.py) \
		tests/test_tokenizer.py tests/test_text_build.py; status=$$?; \
		tools/sanitizer-reports.sh $(REPORTS) && exit $$status

clean:
	rm -rf $(VENV) $(BUILD_VENV) $(BENCH_VENV) build dist out
