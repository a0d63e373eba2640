"""The check that rank 0 of a parallel write makes of each distributed node's blocks (io::blockTilingFault, through
core_api_probe): no two blocks overlap, none reaches beyond the global shape, and together they cover it. It runs
without MPI on block lists of any number of ranks: hand-made ones whose answer is known, and random ones judged
against a comparison of every pair."""
import random

import pytest

import core  # noqa: F401  (loads the core's library for the probe)
import core_api_probe as probe


def grid(shape, parts):
    """Blocks of a grid split of `shape`, `parts[d]` along axis d, by rank (the first axis fastest)."""
    cuts = [[extent * k // count for k in range(count + 1)] for extent, count in zip(shape, parts)]
    blocks = [((), ())]
    for axis_cuts in cuts:
        blocks = [(start + (a,), count + (b - a,)) for a, b in zip(axis_cuts, axis_cuts[1:])
                  for start, count in blocks]
    return blocks


def check(shape, blocks):
    return probe.blockTilingFault(list(shape), [x for start, _ in blocks for x in start],
                                  [x for _, count in blocks for x in count])


def replaced(blocks, rank, start, count):
    changed = list(blocks)
    changed[rank] = (start, count)
    return changed


BRICKS = [((0, 0), (2, 3)), ((2, 0), (2, 3)), ((0, 3), (1, 3)), ((1, 3), (2, 3)), ((3, 3), (1, 3))]
CASES = {
    # case: (global shape, blocks by rank, words of the fault or "" for a tiling)
    "one axis": ((10,), grid((10,), (4,)), ""),
    "one axis, a gap": ((10,), [((0,), (3,)), ((4,), (6,))], "the blocks cover 9 of the 10 items of the global shape (10,)"),
    "one axis, neighbours overlap": ((10,), [((0,), (4,)), ((3,), (3,)), ((6,), (4,))],
                                     "the blocks of rank 0 (start (0,), shape (4,)) and rank 1 (start (3,), shape (3,)) overlap"),
    "blocks that touch do not overlap": ((4, 4), [((0, 0), (2, 4)), ((2, 0), (2, 4))], ""),
    "a grid of 3 x 4": ((9, 8), grid((9, 8), (3, 4)), ""),
    "a grid, one block moved onto its diagonal neighbour": (
        (9, 8), replaced(grid((9, 8), (3, 4)), 4, (2, 1), (3, 2)), "overlap"),
    "bricks, no grid": ((4, 6), BRICKS, ""),
    "bricks, one reaching into the next row": ((4, 6), replaced(BRICKS, 1, (2, 0), (2, 4)),
                                               "rank 1 (start (2, 0), shape (2, 4)) and rank 3 (start (1, 3), shape (2, 3)) overlap"),
    "a grid of 2 x 3 x 4": ((6, 6, 8), grid((6, 6, 8), (2, 3, 4)), ""),
    "a grid of 2 x 3 x 4, overlapping along the third axis only": (
        (6, 6, 8), replaced(grid((6, 6, 8), (2, 3, 4)), 1, (3, 0, 0), (3, 2, 3)), "overlap"),
    "one block inside another": ((8, 8), [((0, 0), (8, 8)), ((3, 3), (1, 1))], "rank 0 (start (0, 0), shape (8, 8)) and rank 1"),
    "the same block twice": ((4,), [((0,), (4,)), ((0,), (4,))], "overlap"),
    "empty blocks take no part": ((6, 2), [((0, 0), (0, 0)), ((0, 0), (6, 2)), ((6, 2), (0, 0))], ""),
    "no block holds an item": ((3,), [((0,), (0,)), ((0,), (0,))], "the blocks cover 0 of the 3 items"),
    "a block beyond the global shape": ((4,), [((0,), (2,)), ((2,), (3,))], "the block of rank 1 (start (2,), shape (3,)) reaches beyond"),
    "items that add up beyond 64 bits": ((2**32, 2**31), [((0, 0), (2**32, 2**31))] * 3,
                                         "the blocks hold more items together than 64 bits can count"),
    "a global shape beyond 64 bits": ((2**32, 2**32), [((0, 0), (1, 1))], "holds more items than 64 bits can count"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_blocks_of_the_ranks_are_checked(case):
    shape, blocks, words = CASES[case]
    fault = check(shape, blocks)
    assert (words in fault and fault) if words else fault == "", fault


def test_a_gap_lists_the_blocks_of_the_first_eight_ranks():
    blocks = grid((20,), (10,))
    fault = check((20,), blocks[:-1] + [((18,), (1,))])
    assert "rank 7 (start (14,), shape (2,))" in fault and "rank 8 " not in fault and fault.endswith(", ...")


def test_arguments_of_other_lengths_are_refused():
    with pytest.raises(ValueError, match="one per axis"):
        probe.blockTilingFault([4, 4], [0, 0, 2], [2, 4, 2, 4])


def overlapping_pair(blocks):
    """The first pair of blocks holding items that overlap, compared two by two, or None."""
    def overlap(a, b):
        return all(sa < sb + cb and sb < sa + ca for sa, ca, sb, cb in zip(a[0], a[1], b[0], b[1]))
    held = [k for k, (_, count) in enumerate(blocks) if all(count)]
    return next(((a, b) for i, a in enumerate(held) for b in held[i + 1:] if overlap(blocks[a], blocks[b])), None)


def guillotine(shape, pieces, rng):
    """A random tiling of `shape`: boxes cut in two along random axes until there are `pieces`."""
    boxes = [((0,) * len(shape), tuple(shape))]
    volume = 1
    for extent in shape:
        volume *= extent
    while len(boxes) < min(pieces, volume):
        k = rng.randrange(len(boxes))
        start, count = boxes[k]
        axes = [d for d in range(len(shape)) if count[d] > 1]
        if not axes:
            continue
        d = rng.choice(axes)
        cut = rng.randrange(1, count[d])
        boxes[k] = (start, count[:d] + (cut,) + count[d + 1:])
        boxes.append((start[:d] + (start[d] + cut,) + start[d + 1:], count[:d] + (count[d] - cut,) + count[d + 1:]))
    rng.shuffle(boxes)
    return boxes


@pytest.mark.parametrize("ndim", [1, 2, 3])
def test_random_blocks_agree_with_comparing_every_pair(ndim):
    """Random tilings, each with one block then moved or grown at random: an overlap is reported exactly when two
    blocks overlap, and a tiling is accepted."""
    rng = random.Random(28 + ndim)
    for _ in range(150):
        shape = tuple(rng.randint(2, 9) for _ in range(ndim))
        blocks = guillotine(shape, rng.randint(2, 24), rng)
        assert check(shape, blocks) == "", (shape, blocks)
        k = rng.randrange(len(blocks))
        start = tuple(rng.randrange(extent) for extent in shape)
        count = tuple(rng.randint(1, extent - s) for s, extent in zip(start, shape))
        blocks[k] = (start, count)
        fault = check(shape, blocks)
        pair = overlapping_pair(blocks)
        if pair:
            assert fault.endswith(" overlap") and fault.startswith("the blocks of rank "), (shape, blocks, fault)
            named = [int(part.split(" ")[0]) for part in fault.split("rank ")[1:]]
            assert overlapping_pair([blocks[named[0]], blocks[named[1]]]), (blocks, fault)
        else:
            assert fault == "" or fault.startswith("the blocks cover "), (shape, blocks, fault)
