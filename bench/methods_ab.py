"""Two builds of the module side by side on the same corpora and queries: every top-n method
forced in turn (Base._get_topk_by, one thread), and get_topk, at n = 10 and n = 1,000. For a
change to the retrieval code that must keep its speed and its answers.

    python bench/methods_ab.py build/base build/rel                 # realistic 100k and 1M
    python bench/methods_ab.py build/base build/rel --corpora realistic-100k zipf-100k --rounds 3
    python bench/methods_ab.py build/base build/rel --methods get_topk sweep --rounds 9

Each build runs in its own worker process (BM25, k1 = 1.5, b = 0.75, built once per corpus);
in each round both answer the corpus's queries as one batch for each method and n, in
alternating order, and the ratio is the median over rounds of A's time over B's (above 1: B is
faster). Also checks that both builds give the same scores and indices for every method and
pick the same method per query under `automatic`. Prints a table; writes nothing.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import pickle
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from systems import B, K1, SINGLE_THREAD_ENV  # noqa: E402

METHODS = ["automatic", "walk", "sweep", "quantized", "full_array", "listed"]
NS = [10, 1000]


def load(name: str):
    import corpora

    kind, size = name.split("-")
    docs = int(size.replace("k", "000").replace("M", "000000"))
    made = corpora.realistic(docs) if kind == "realistic" else corpora.synthetic(docs)
    vocab, ids, offsets, qids, qoffsets, _info = made
    return corpora.to_lists(vocab, ids, offsets), corpora.to_lists(vocab, qids, qoffsets)


def worker(build: str, corpus_name: str) -> None:
    """Builds the model with the module in `build`, then answers requests from stdin."""
    sys.path.insert(0, build)
    import lexoran

    corpus, queries = load(corpus_name)
    model = lexoran.BM25()
    model.set_model(corpus, K1, B)
    del corpus
    out = sys.stdout.buffer
    out.write(pickle.dumps(lexoran.__file__).hex().encode() + b"\n")
    out.flush()
    for line in sys.stdin.buffer:
        method, n = pickle.loads(bytes.fromhex(line.decode().strip()))
        start = time.perf_counter()
        if method == "get_topk":
            scores, indices = model.get_topk(queries, n)
            answered = []
        else:
            scores, indices, answered = model._get_topk_by(queries, n, method)
        elapsed = time.perf_counter() - start
        digest = hashlib.sha256(repr((scores, indices)).encode()).hexdigest()
        out.write(pickle.dumps((elapsed, digest, answered)).hex().encode() + b"\n")
        out.flush()


class Worker:
    def __init__(self, build: str, corpus_name: str):
        env = dict(os.environ, **SINGLE_THREAD_ENV)
        self.process = subprocess.Popen([sys.executable, __file__, "--worker", build, corpus_name],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.module = pickle.loads(bytes.fromhex(self.process.stdout.readline().decode().strip()))

    def ask(self, method: str, n: int):
        self.process.stdin.write(pickle.dumps((method, n)).hex().encode() + b"\n")
        self.process.stdin.flush()
        return pickle.loads(bytes.fromhex(self.process.stdout.readline().decode().strip()))

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def compare(base: str, new: str, corpus_name: str, rounds: int, methods: list[str]) -> None:
    a, b = Worker(base, corpus_name), Worker(new, corpus_name)
    print(f"\n{corpus_name}: A = {a.module}\n{' ' * len(corpus_name)}  B = {b.module}")
    print(f"{'method':>11} {'n':>5} {'A s':>8} {'B s':>8} {'A/B':>6}  answers  picks")
    for n in NS:
        for method in methods:
            ratios, times_a, times_b = [], [], []
            same_answers = same_picks = True
            for r in range(rounds):
                order = [(a, times_a), (b, times_b)] if r % 2 == 0 else [(b, times_b), (a, times_a)]
                got = {}
                for side, times in order:
                    elapsed, digest, answered = side.ask(method, n)
                    times.append(elapsed)
                    got[side] = (digest, answered)
                same_answers &= got[a][0] == got[b][0]
                same_picks &= got[a][1] == got[b][1]
                ratios.append(times_a[-1] / times_b[-1])
            print(f"{method:>11} {n:>5} {statistics.median(times_a):8.3f} {statistics.median(times_b):8.3f} "
                  f"{statistics.median(ratios):6.3f}  {'same' if same_answers else 'DIFFER':>7}  "
                  f"{'same' if same_picks else 'DIFFER'}", flush=True)
    a.close()
    b.close()


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("base", help="build directory of the module A")
    parser.add_argument("new", help="build directory of the module B")
    parser.add_argument("--corpora", nargs="+", default=["realistic-100k", "realistic-1M"],
                        help="realistic-<size> or zipf-<size>, size as 100k or 1M")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--methods", nargs="+", default=["get_topk"] + METHODS, choices=["get_topk"] + METHODS)
    args = parser.parse_args()
    for name in args.corpora:
        compare(os.path.abspath(args.base), os.path.abspath(args.new), name, args.rounds, args.methods)


if __name__ == "__main__":
    main()
