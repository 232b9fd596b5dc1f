# Every target builds its own virtual environment with Python 3.12 and installs what it needs.
SHELL := /bin/bash
PYTHON312 := $(shell tools/find-python.sh)
VENV := .venv
PY := $(VENV)/bin/python
BENCH_VENV := .venv-bench
BENCH_PY := $(BENCH_VENV)/bin/python
PACKAGE_SOURCES := $(shell find src stubs python -type f) pyproject.toml CMakeLists.txt

.PHONY: demo test bench sanitize clean

$(VENV)/.created:
	$(PYTHON312) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	touch $@

$(VENV)/.test-deps: $(VENV)/.created requirements-test.txt
	$(PY) -m pip install -q -r requirements-test.txt
	touch $@

$(VENV)/.installed: $(VENV)/.created $(PACKAGE_SOURCES)
	$(PY) -m pip install -q ".[dask]"
	touch $@

demo: $(VENV)/.installed
	$(PY) examples/demo.py

# pybind11 for the CMake builds made here (pip builds the module in an environment of its own).
$(VENV)/.build-deps: $(VENV)/.created
	$(PY) -m pip install -q pybind11==2.13.6
	touch $@

# The C++ tests of the kernels first (plain executables over the core library, built with the
# system's compiler as pip's build from source is), then the Python suite.
CPP_TESTS := build/cpp-tests
test: $(VENV)/.installed $(VENV)/.test-deps $(VENV)/.build-deps
	cmake -S . -B $(CPP_TESTS) -DCMAKE_BUILD_TYPE=Release -DLEXORAN_CPP_TESTS=ON \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DPython_EXECUTABLE=$(abspath $(PY))
	cmake --build $(CPP_TESTS) -j2 --target cpp_tests
	cd $(CPP_TESTS) && ctest --output-on-failure -j2
	$(PY) -m pytest -q tests

$(BENCH_VENV)/.created:
	$(PYTHON312) -m venv $(BENCH_VENV)
	$(BENCH_PY) -m pip install -q --upgrade pip
	touch $@

$(BENCH_VENV)/.bench-deps: $(BENCH_VENV)/.created bench/requirements.txt
	$(BENCH_PY) -m pip install -q -r bench/requirements.txt
	touch $@

$(BENCH_VENV)/.installed: $(BENCH_VENV)/.created $(PACKAGE_SOURCES)
	$(BENCH_PY) -m pip install -q ".[dask]"
	touch $@

bench: $(BENCH_VENV)/.installed $(BENCH_VENV)/.bench-deps
	$(BENCH_PY) bench/run.py
	$(BENCH_PY) bench/index_files.py
	$(BENCH_PY) bench/file_formats.py
	$(BENCH_PY) bench/edits.py
	$(BENCH_PY) bench/sharded.py
	$(BENCH_PY) bench/realistic.py
	$(BENCH_PY) bench/many_wanted.py
	$(BENCH_PY) bench/text.py

# The C++ tests and the test suite against an address- and undefined-behaviour-sanitized build of
# the core and the module (the installed package is there for its stubs, which the stub test
# reads), with the interleaving state machines run longer. Reports go to files, child processes'
# included, and any report fails the run: output that pytest captures cannot hide one.
REPORTS := $(abspath build/sanitizer-reports)
sanitize: $(VENV)/.test-deps $(VENV)/.installed $(VENV)/.build-deps
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Release -DLEXORAN_SANITIZE=ON -DLEXORAN_CPP_TESTS=ON \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DPython_EXECUTABLE=$(abspath $(PY))
	cmake --build build/sanitize -j2
	cd build/sanitize && ctest --output-on-failure -j2
	rm -rf $(REPORTS) && mkdir -p $(REPORTS)
	PYTHONPATH=build/sanitize:python LEXORAN_MACHINE_EXAMPLES=80 \
		ASAN_OPTIONS=detect_leaks=0:log_path=$(REPORTS)/asan \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(REPORTS)/ubsan \
		LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
		$(PY) -m pytest -q -p no:cacheprovider tests; status=$$?; \
		tools/sanitizer-reports.sh $(REPORTS) && exit $$status
	# The threaded tests (queries, and the tokenizer's batches) again under the thread sanitizer (CPython's own locks are pthread locks,
	# which it sees, so the interpreter lock's hand-overs order memory as they should).
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Release -DLEXORAN_TSAN=ON \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DPython_EXECUTABLE=$(abspath $(PY))
	cmake --build build/tsan -j2
	PYTHONPATH=build/tsan TSAN_OPTIONS=halt_on_error=1:report_signal_unsafe=0:log_path=$(REPORTS)/tsan \
		LD_PRELOAD="$$(g++ -print-file-name=libtsan.so)" \
		$(PY) -m pytest -q -p no:cacheprovider tests/test_threads.py $(wildcard tests/test_search.py) \
		tests/test_tokenizer.py tests/test_text_build.py; status=$$?; \
		tools/sanitizer-reports.sh $(REPORTS) && exit $$status

clean:
	rm -rf $(VENV) $(BENCH_VENV) build dist out
