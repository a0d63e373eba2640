/* Counts, per process, the calls that libcore_shared makes to HDF5 and to MPI (its own and those HDF5 makes
 * for it), for bench/count_calls.py. Loaded with LD_PRELOAD: each wrapper stands in for the library's
 * function, counts the call when it comes from libcore_shared (HDF5's functions) or from libcore_shared or
 * HDF5 (MPI's), and forwards it with its arguments. Every wrapped function takes up to ten integer or pointer
 * arguments and returns an integer, so one wrapper forwards them all (x86-64: the first six in registers, the
 * others read from the caller's stack as they are). At exit the counts go to
 * $CALL_COUNTS_DIR/rank-$OMPI_COMM_WORLD_RANK.txt, one "name count" per line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef long (*Forward)(long, long, long, long, long, long, long, long, long, long);

#define HDF5_CALLS(X)                                                                                           \
    X(H5Aclose) X(H5Acreate2) X(H5Aexists) X(H5Aget_info) X(H5Aget_type) X(H5Aopen) X(H5Aread) X(H5Awrite)      \
    X(H5Dclose) X(H5Dcreate2) X(H5Dget_space) X(H5Dget_type) X(H5Dopen2) X(H5Dread) X(H5Dwrite) X(H5Fclose)    \
    X(H5Fcreate) X(H5Fflush) X(H5Fopen) X(H5Gclose) X(H5Gcreate2) X(H5Gget_info) X(H5Gopen2) X(H5Iget_type)     \
    X(H5Lcreate_external) X(H5Lcreate_soft) X(H5Lexists) X(H5Literate) X(H5Oclose) X(H5Oexists_by_name)        \
    X(H5Oget_info2) X(H5Oget_info_by_name2) X(H5Oopen) X(H5Oopen_by_addr)
#define MPI_CALLS(X)                                                                                            \
    X(MPI_Allgather) X(MPI_Allgatherv) X(MPI_Allreduce) X(MPI_Barrier) X(MPI_Bcast) X(MPI_Comm_dup)             \
    X(MPI_Gather) X(MPI_Gatherv) X(MPI_Iallreduce) X(MPI_Ibcast) X(MPI_Igather) X(MPI_Recv) X(MPI_Send)         \
    X(MPI_Reduce) X(MPI_Scatter) X(MPI_Alltoall) X(MPI_Isend) X(MPI_Irecv) X(MPI_File_open) X(MPI_File_close)   \
    X(MPI_File_read_at) X(MPI_File_read_at_all) X(MPI_File_write_at) X(MPI_File_write_at_all)                   \
    X(MPI_File_set_view) X(MPI_File_sync) X(MPI_File_set_size) X(MPI_File_get_size)

#define INDEX(name) name##_index,
enum { HDF5_CALLS(INDEX) MPI_CALLS(INDEX) CALL_COUNT };
#define NAME(name) #name,
static const char* names[] = {HDF5_CALLS(NAME) MPI_CALLS(NAME)};
static unsigned long counts[CALL_COUNT];

/* Whether the caller's code lies in a library whose name holds one of `libraries` (NULL-ended). */
static int calledFrom(void* address, const char* const* libraries) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return 0;
    for (; *libraries; ++libraries)
        if (strstr(info.dli_fname, *libraries)) return 1;
    return 0;
}

static const char* const core[] = {"libcore_shared", NULL};
static const char* const coreOrHdf5[] = {"libcore_shared", "libhdf5", NULL};

/* The library's own function: libcore_shared and the libraries it needs are loaded by Python's dlopen, out of
 * the reach of RTLD_NEXT, so the library is looked up by name among those loaded. */
static Forward resolve(const char* name, const char* library) {
    void* real = dlsym(RTLD_NEXT, name);
    if (!real) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle) real = dlsym(handle, name);
    }
    if (!real) {
        fprintf(stderr, "call_counter: %s not found in %s\n", name, library);
        abort();
    }
    return (Forward)real;
}

#define WRAP(name, callers, library)                                                                            \
    long name(long a, long b, long c, long d, long e, long f, long g, long h, long i, long j) {                 \
        static Forward real;                                                                                    \
        if (!real) real = resolve(#name, library);                                                              \
        if (calledFrom(__builtin_return_address(0), callers)) ++counts[name##_index];                          \
        return real(a, b, c, d, e, f, g, h, i, j);                                                              \
    }
#define WRAP_HDF5(name) WRAP(name, core, "libhdf5_openmpi.so.103")
#define WRAP_MPI(name) WRAP(name, coreOrHdf5, "libmpi.so.40")
HDF5_CALLS(WRAP_HDF5)
MPI_CALLS(WRAP_MPI)

__attribute__((destructor)) static void report(void) {
    const char* folder = getenv("CALL_COUNTS_DIR");
    const char* rank = getenv("OMPI_COMM_WORLD_RANK");
    if (!folder || !rank) return;
    char path[4096];
    snprintf(path, sizeof path, "%s/rank-%s.txt", folder, rank);
    FILE* out = fopen(path, "w");
    if (!out) return;
    for (int k = 0; k < CALL_COUNT; ++k)
        if (counts[k]) fprintf(out, "%s %lu\n", names[k], counts[k]);
    fclose(out);
}
