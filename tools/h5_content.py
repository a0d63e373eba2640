"""What a CGNS/HDF5 file holds, as the tests compare two files written at different times (HDF5 stamps
each object with the time it was written, so the bytes of equal files differ)."""
import h5py
import numpy as np


def h5_tree(path):
    """Every group's attributes and children in order, and every dataset's type, shape and bytes, by path."""
    content = {}

    def visit(name, item):
        attributes = {key: np.asarray(value).tobytes() for key, value in item.attrs.items()}
        if isinstance(item, h5py.Dataset):
            content[name] = (attributes, item.dtype.str, item.shape, item[()].tobytes())
        else:
            content[name] = (attributes, list(item.keys()))

    with h5py.File(path, "r") as file:
        visit("/", file)
        file.visititems(visit)
    return content
