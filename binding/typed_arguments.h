#pragma once
// Argument types of the binding whose names in signatures, help() and the stubs say what Python may
// pass: a type checker then accepts what the binding accepts, and refuses the rest.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <utility>
#include <vector>

// Items given as any sequence (a tuple as well as a list, not a str), as pybind11 converts a
// std::vector argument; the name says Sequence[...], where pybind11 would say list[...].
template <typename T>
struct SequenceOf {
    std::vector<T> items;
};

// Extents or strides as the tuple of ints numpy gives for them.
template <typename Container>
pybind11::typing::Tuple<pybind11::int_, pybind11::ellipsis> intTuple(const Container& items) {
    pybind11::typing::Tuple<pybind11::int_, pybind11::ellipsis> result(items.size());
    for (size_t i = 0; i < items.size(); ++i) result[i] = pybind11::int_(items[i]);
    return result;
}

namespace binding_detail {
inline bool anyObject(PyObject*) { return true; }
}  // namespace binding_detail

// Python objects taken as they are and checked by the binding's own code, named for what they may be.
// A union is written typing.Union[...]: pybind11-stubgen imports the modules of the names inside
// brackets, not of those in a bare "a | b".
#define BINDING_TYPED_OBJECT(Name, Shown)                                                \
    class Name : public pybind11::object {                                               \
    public:                                                                              \
        PYBIND11_OBJECT_DEFAULT(Name, object, binding_detail::anyObject)                 \
    };                                                                                   \
    template <>                                                                          \
    struct pybind11::detail::handle_type_name<Name> {                                    \
        static constexpr auto name = pybind11::detail::const_name(Shown);                \
    };

// A file name, as Python's own file functions take it.
BINDING_TYPED_OBJECT(FileNameArgument, "typing.Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]")
// An mpi4py communicator, or None for serial io.
BINDING_TYPED_OBJECT(CommArgument, "typing.Optional[mpi4py.MPI.Intracomm]")
// {node path: (first, second)}, each a sequence of integers per axis, or None.
BINDING_TYPED_OBJECT(BlocksArgument,
                     "typing.Optional[dict[str, tuple[collections.abc.Sequence[int], collections.abc.Sequence[int]]]]")
// A callable taking a core.io.Progress, or None.
BINDING_TYPED_OBJECT(ProgressArgument, "typing.Optional[collections.abc.Callable[[core.io.Progress], object]]")
#undef BINDING_TYPED_OBJECT

namespace pybind11::detail {
template <typename T>
struct type_caster<SequenceOf<T>> {
    PYBIND11_TYPE_CASTER(SequenceOf<T>, const_name("collections.abc.Sequence[") + make_caster<T>::name + const_name("]"));

    bool load(handle source, bool convert) {
        make_caster<std::vector<T>> items;
        if (!items.load(source, convert)) return false;
        value.items = cast_op<std::vector<T>&&>(std::move(items));
        return true;
    }

    static handle cast(const SequenceOf<T>& sequence, return_value_policy policy, handle parent) {
        return make_caster<std::vector<T>>::cast(sequence.items, policy, parent);
    }
};
}  // namespace pybind11::detail
