/* The floor of the CGNS/HDF5 layout for many small nodes: the HDF5 calls that write and read a
 * tree of `zones` Zone_t groups of `arrays` float64 arrays of `items` items each, in the layout the
 * CGNS library writes (a group per node with "name", "label", "type" and "flags" attributes, links
 * in creation order, data in " data"), and nothing else. Prints the seconds the write (flushed to
 * disk) and the read took.  Usage: hdf5_floor FILE ZONES ARRAYS ITEMS
 * With --skeleton, walks such a tree in FILE (written by anyone) with the read's calls except the
 * reading of data, the shape of each dataset still asked: what a read that leaves the arrays on disk
 * cannot do without. Prints its seconds.  Usage: hdf5_floor --skeleton FILE ZONES ARRAYS */
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static hid_t name_type, type_type, scalar, one, gcpl;

static void text_attribute(hid_t object, const char* name, hid_t type, const char* value, size_t size) {
    char buffer[33] = {0};
    strncpy(buffer, value, size - 1);
    hid_t attribute = H5Acreate2(object, name, type, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, type, buffer);
    H5Aclose(attribute);
}

static hid_t node(hid_t parent, const char* name, const char* label, const char* type) {
    hid_t group = H5Gcreate2(parent, name, H5P_DEFAULT, gcpl, H5P_DEFAULT);
    text_attribute(group, "name", name_type, name, 33);
    text_attribute(group, "label", name_type, label, 33);
    text_attribute(group, "type", type_type, type, 3);
    int flags = 1;
    hid_t attribute = H5Acreate2(group, "flags", H5T_STD_I32LE, one, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, H5T_NATIVE_INT32, &flags);
    H5Aclose(attribute);
    return group;
}

static void read_text(hid_t object, const char* name, char* out) {
    hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    hid_t type = H5Aget_type(attribute);
    H5Aread(attribute, name_type, out);
    H5Tclose(type);
    H5Aclose(attribute);
}

typedef struct { char (*names)[40]; size_t count; } Names;

static herr_t collect(hid_t g, const char* name, const H5L_info_t* info, void* data) {
    (void)g; (void)info;
    Names* names = data;
    if (name[0] == ' ') return 0;
    strncpy(names->names[names->count++], name, 39);
    return 0;
}

static double sink = 0;
static int load_data = 1;

static void read_node(hid_t parent, const char* name, size_t capacity) {
    hid_t group = H5Gopen2(parent, name, H5P_DEFAULT);
    char text[34];
    read_text(group, "name", text);
    read_text(group, "label", text);
    read_text(group, "type", text);
    if (strcmp(text, "MT") != 0) {
        hid_t data = H5Dopen2(group, " data", H5P_DEFAULT);
        hid_t space = H5Dget_space(data);
        hsize_t dims[12];
        int rank = H5Sget_simple_extent_dims(space, dims, NULL);
        size_t count = 1;
        for (int d = 0; d < rank; ++d) count *= dims[d];
        if (load_data) {
            double* values = malloc(count * sizeof(double));
            H5Dread(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
            sink += values[0];
            free(values);
        } else {
            sink += (double)count;
        }
        H5Sclose(space);
        H5Dclose(data);
    }
    Names names = {malloc(capacity * sizeof *names.names), 0};
    hsize_t position = 0;
    H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &position, collect, &names);
    for (size_t k = 0; k < names.count; ++k) read_node(group, names.names[k], capacity);
    free(names.names);
    H5Gclose(group);
}

static int skeleton(const char* path, int zones, int arrays) {
    load_data = 0;
    H5Eset_auto2(H5E_DEFAULT, NULL, NULL);
    name_type = H5Tcopy(H5T_C_S1);
    H5Tset_size(name_type, 33);
    double start = now();
    hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return 1;
    read_node(file, "Base", (size_t)(zones > arrays ? zones : arrays) + 1);
    H5Fclose(file);
    printf("%.6f\n", now() - start);
    return sink < 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--skeleton") == 0) return skeleton(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc != 5) return 2;
    const char* path = argv[1];
    const int zones = atoi(argv[2]), arrays = atoi(argv[3]), items = atoi(argv[4]);
    H5Eset_auto2(H5E_DEFAULT, NULL, NULL);
    name_type = H5Tcopy(H5T_C_S1);
    H5Tset_size(name_type, 33);
    type_type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type_type, 3);
    scalar = H5Screate(H5S_SCALAR);
    hsize_t one_item = 1, dims = (hsize_t)items;
    one = H5Screate_simple(1, &one_item, NULL);
    gcpl = H5Pcreate(H5P_GROUP_CREATE);
    H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    double* values = malloc(items * sizeof(double));
    for (int k = 0; k < items; ++k) values[k] = k;

    double start = now();
    hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18);
    hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    hid_t file = H5Fcreate(path, H5F_ACC_TRUNC, fcpl, fapl);
    hid_t space = H5Screate_simple(1, &dims, NULL);
    hid_t base = node(file, "Base", "CGNSBase_t", "MT");
    char name[40];
    for (int z = 0; z < zones; ++z) {
        snprintf(name, sizeof name, "Zone%d", z);
        hid_t zone = node(base, name, "Zone_t", "MT");
        for (int a = 0; a < arrays; ++a) {
            snprintf(name, sizeof name, "Array%d", a);
            hid_t array = node(zone, name, "DataArray_t", "R8");
            hid_t data = H5Dcreate2(array, " data", H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
            H5Dclose(data);
            H5Gclose(array);
        }
        H5Gclose(zone);
    }
    H5Gclose(base);
    H5Sclose(space);
    H5Fflush(file, H5F_SCOPE_LOCAL);
    H5Fclose(file);
    int fd = open(path, O_RDONLY);
    fsync(fd);
    close(fd);
    double written = now() - start;

    start = now();
    file = H5Fopen(path, H5F_ACC_RDONLY, fapl);
    size_t capacity = (size_t)(zones > arrays ? zones : arrays) + 1;
    read_node(file, "Base", capacity);
    H5Fclose(file);
    double read = now() - start;
    printf("%.6f %.6f\n", written, read);
    return sink < 0;
}
