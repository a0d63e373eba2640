"""Timing and the table row shared by every benchmark group.

Every row times our call and the peer's call in the same run, interleaved repetition by
repetition (who goes first alternates), so a change of machine load hits both alike. A row keeps all samples; the table shows
medians, the spread, and the ratio of the medians (ours / peer).
"""
from __future__ import annotations

import gc
import os
import statistics
import time
from dataclasses import dataclass, field
from typing import Callable


@dataclass
class Row:
    group: str
    name: str
    ours: list[float] = field(default_factory=list)   # seconds per call, one sample per repetition
    peer: list[float] = field(default_factory=list)   # empty when the row has no peer
    peer_name: str = ""
    # How the target reads: ("ratio_max", x): ours/peer <= x; ("speedup_min", x): peer/ours >= x;
    # ("over_max", s): ours - peer <= s seconds; ("abs_max", s): ours <= s seconds.
    target: tuple[str, float] | None = None
    note: str = ""
    # Shown as ours minus peer rather than their ratio (always so for an "over_max" target).
    difference: bool = False
    # ours[i] and peer[i] were taken together (in one interpreter): the difference is the median of
    # the pairs' differences, which leaves out how much the shared part varied between pairs.
    paired: bool = False

    @property
    def ours_median(self) -> float:
        return statistics.median(self.ours)

    @property
    def peer_median(self) -> float | None:
        return statistics.median(self.peer) if self.peer else None

    @property
    def over_peer(self) -> float:
        if self.paired:
            return statistics.median(o - p for o, p in zip(self.ours, self.peer))
        return self.ours_median - (self.peer_median or 0.0)

    @property
    def ratio(self) -> float | None:
        peer = self.peer_median
        return self.ours_median / peer if peer else None

    def met(self) -> bool | None:
        if not self.target:
            return None
        kind, limit = self.target
        if kind == "ratio_max":
            return self.ratio is not None and self.ratio <= limit
        if kind == "speedup_min":
            return self.ratio is not None and 1.0 / self.ratio >= limit
        if kind == "over_max":
            return self.over_peer <= limit
        if kind == "abs_max":
            return self.ours_median <= limit
        raise ValueError(kind)

    def target_text(self) -> str:
        if not self.target:
            return ""
        kind, limit = self.target
        return {
            "ratio_max": f"ratio <= {limit:g}",
            "speedup_min": f">= {limit:g}x faster",
            "over_max": f"<= {seconds_text(limit)} over",
            "abs_max": f"<= {seconds_text(limit)}",
        }[kind]


def spread(samples: list[float]) -> float:
    """Interquartile range relative to the median (0.05 = 5 %); max-min for fewer than 4 samples."""
    if len(samples) < 2:
        return 0.0
    median = statistics.median(samples)
    if median == 0:
        return 0.0
    if len(samples) < 4:
        return (max(samples) - min(samples)) / median
    q = statistics.quantiles(samples, n=4, method="inclusive")
    return (q[2] - q[0]) / median


def seconds_text(seconds: float) -> str:
    if seconds >= 1.0:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.1f} us"


def calls_per_sample(fn: Callable[[], object], min_time: float) -> int:
    """How many back-to-back calls make one sample last at least min_time (one for slow calls)."""
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_time or number >= 1 << 20:
            return number
        number *= 2 if elapsed > min_time / 10 else 10


def sample(fn: Callable[[], object], number: int) -> float:
    """Seconds per call over `number` calls, with the garbage collector held off."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        return (time.perf_counter() - start) / number
    finally:
        if enabled:
            gc.enable()


def compare(row: Row, ours: Callable[[], object], peer: Callable[[], object] | None, repeat: int,
            min_time: float = 0.02, warmup: bool = True) -> Row:
    """Fills row.ours and row.peer with `repeat` interleaved samples of each call."""
    if warmup:
        ours()
        if peer:
            peer()
    n_ours = calls_per_sample(ours, min_time) if min_time > 0 else 1
    n_peer = calls_per_sample(peer, min_time) if peer and min_time > 0 else 1
    for i in range(repeat):
        # Who goes first alternates, so neither side always inherits the other's leftovers (dirty
        # pages being written back, caches filled or flushed).
        if peer and i % 2:
            row.peer.append(sample(peer, n_peer))
        row.ours.append(sample(ours, n_ours))
        if peer and not i % 2:
            row.peer.append(sample(peer, n_peer))
    return row


def flush_to_disk(path: str) -> None:
    """Flush a written file to disk, as write_node does before it replaces a file."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
