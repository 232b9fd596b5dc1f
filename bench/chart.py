"""The chart of a run's ratios (bench/results/ratios.png), with the targets as dashed lines."""

from __future__ import annotations

from report import TARGETS
from systems import PEERS


def chart(report: dict, path: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, NullFormatter

    ratios = report["ratios"]
    datasets = list(ratios)
    panels = [("build_speed", "model build speed (× faster)"),
              ("qps", "top-10 queries/s, one thread (× faster)"),
              ("build_peak_memory", "peak build memory (× of peer, lower is better)")]
    colors = {"bm25s": "#1f77b4", "bm25s-numba": "#17becf", "rank-bm25": "#ff7f0e", "tantivy": "#2ca02c"}
    fig, axes = plt.subplots(1, 3, figsize=(16, 5.2))
    width = 0.8 / len(PEERS)
    for ax, (key, title) in zip(axes, panels):
        targets = {peer: goal for _label, peer, figure, _op, goal in TARGETS if figure == key}
        for pi, peer in enumerate(PEERS):
            xs, ys = [], []
            for di, ds in enumerate(datasets):
                v = ratios[ds].get(peer, {}).get(key)
                if v:
                    xs.append(di + (pi - (len(PEERS) - 1) / 2) * width)
                    ys.append(v)
            ax.bar(xs, ys, width, label=peer, color=colors[peer])
            for bx, by in zip(xs, ys):
                ax.annotate(f"{by:.3g}", (bx, by), ha="center", va="bottom", fontsize=7, rotation=90,
                            xytext=(0, 2), textcoords="offset points")
        ax.axhline(1.0, color="black", lw=0.8)
        for peer, tgt in targets.items():
            ax.axhline(tgt, color=colors[peer], lw=0.8, ls="--")
        ax.set_yscale("log")
        lo, hi = ax.get_ylim()
        ax.set_ylim(min(lo, 0.8), hi * 2.2)
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _pos: f"{v:g}"))
        ax.yaxis.set_minor_formatter(NullFormatter())
        for di, ds in enumerate(datasets):
            skipped = [p for p in PEERS if p not in ratios[ds]]
            if skipped:
                ax.annotate("not run: " + ", ".join(skipped), (di, min(lo, 0.8)), ha="center", va="bottom",
                            fontsize=7, xytext=(0, 3), textcoords="offset points", color="#555")
        ax.set_xticks(range(len(datasets)))
        ax.set_xticklabels(datasets)
        ax.set_title(title, fontsize=10)
        ax.grid(axis="y", which="both", alpha=0.25)
    axes[0].legend(fontsize=8, loc="best")
    fig.suptitle("lexoran / peer (dashed lines: targets)", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
