"""What the MPI scenarios of the tests and the MPI benchmark build their trees with: a node added
under its parent, and the block of an extent that each rank holds."""
import core


def child(parent, name, label):
    """A new node, the last child of `parent`."""
    node = core.Node(name, label)
    node.attachTo(parent)
    return node


def split(extent, parts, part):
    """The start and count of `part` when `extent` items are split as evenly as they go (some may get none)."""
    base, extra = divmod(extent, parts)
    start = part * base + min(part, extra)
    return start, base + (1 if part < extra else 0)
