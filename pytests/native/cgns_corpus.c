/* Writes a corpus of CGNS files with the CGNS library itself, as other CFD programs write them, for
 * the tests that read foreign files and write them back. Built and run by the tests
 * (tools/cgns_corpus.py); not part of the core.
 *
 *   cgns_corpus FOLDER
 *
 * writes FOLDER/corpus.cgns, which links to FOLDER/linked.cgns, and FOLDER/empty_descriptor.cgns. The corpus holds every data type the
 * library writes (MT, I4, I8, U4, U8, R4, R8, C1, B1, LK), C1 arrays of rank 1 to 3 with and without
 * NUL padding, an empty text, bytes that are not UTF-8, internal and external links and children in
 * an order that is not alphabetical. The CGNS library refuses zero-size arrays, which files of newer
 * writers hold; the program adds one of each kind through HDF5, in the library's layout. */
#include <hdf5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cgns_io.h>
#include <cgnslib.h>

static const char* g_step = "";

static void fail_cgns(void) {
    fprintf(stderr, "cgns_corpus: %s: %s\n", g_step, cg_get_error());
    exit(1);
}

static void fail_cgio(void) {
    char message[CGIO_MAX_ERROR_LENGTH + 1] = {0};
    cgio_error_message(message);
    fprintf(stderr, "cgns_corpus: %s: %s\n", g_step, message);
    exit(1);
}

#define CG(call) do { g_step = #call; if ((call) != CG_OK) fail_cgns(); } while (0)
#define IO(call) do { g_step = #call; if ((call) != CG_OK) fail_cgio(); } while (0)
#define H5(call) do { g_step = #call; if ((call) < 0) { fprintf(stderr, "cgns_corpus: %s failed\n", g_step); exit(1); } } while (0)

/* A name padded with NULs to 32 characters, as the library stores the names of an array of names. */
static void padded_name(char* out, const char* name) {
    memset(out, 0, 32);
    memcpy(out, name, strlen(name));
}

static void write_linked(const char* path) {
    int file, base;
    CG(cg_open(path, CG_MODE_WRITE, &file));
    CG(cg_base_write(file, "Base", 3, 3, &base));
    CG(cg_goto(file, base, "end"));
    double values[4] = {1.5, -2.25, 3.0, 1e300};
    cgsize_t count = 4;
    CG(cg_user_data_write("Data"));
    CG(cg_goto(file, base, "Data", 0, "end"));
    CG(cg_array_write("Values", CGNS_ENUMV(RealDouble), 1, &count, values));
    CG(cg_close(file));
}

static void write_zone(int file, int base) {
    cgsize_t size[9] = {3, 3, 3, 2, 2, 2, 0, 0, 0};
    int zone, coordinate, solution, field;
    CG(cg_zone_write(file, base, "Zone", size, CGNS_ENUMV(Structured), &zone));
    double x[27], y[27], z[27];
    float density[8];
    for (int k = 0; k < 27; ++k) {
        x[k] = k % 3;
        y[k] = (k / 3) % 3;
        z[k] = k / 9;
    }
    for (int k = 0; k < 8; ++k) density[k] = 1.0f + 0.125f * (float)k;
    CG(cg_coord_write(file, base, zone, CGNS_ENUMV(RealDouble), "CoordinateX", x, &coordinate));
    CG(cg_coord_write(file, base, zone, CGNS_ENUMV(RealDouble), "CoordinateY", y, &coordinate));
    CG(cg_coord_write(file, base, zone, CGNS_ENUMV(RealDouble), "CoordinateZ", z, &coordinate));
    CG(cg_sol_write(file, base, zone, "Solution", CGNS_ENUMV(CellCenter), &solution));
    CG(cg_field_write(file, base, zone, solution, CGNS_ENUMV(RealSingle), "Density", density, &field));

    /* Two steps: the names of the solutions, each padded with NULs to 32, C1 (32, 2). */
    double times[2] = {0.0, 0.5};
    cgsize_t steps = 2;
    CG(cg_biter_write(file, base, "BaseIterativeData", 2));
    CG(cg_goto(file, base, "BaseIterativeData_t", 1, "end"));
    CG(cg_array_write("TimeValues", CGNS_ENUMV(RealDouble), 1, &steps, times));
    CG(cg_ziter_write(file, base, zone, "ZoneIterativeData"));
    CG(cg_goto(file, base, "Zone_t", zone, "ZoneIterativeData_t", 1, "end"));
    char pointers[64];
    padded_name(pointers, "Solution");
    padded_name(pointers + 32, "Solution");
    cgsize_t pointerDims[2] = {32, 2};
    CG(cg_array_write("FlowSolutionPointers", CGNS_ENUMV(Character), 2, pointerDims, pointers));
    CG(cg_simulation_type_write(file, base, CGNS_ENUMV(TimeAccurate)));
}

/* Texts in the base: plain, and bytes that are not UTF-8. */
static void write_texts(int file, int base) {
    CG(cg_goto(file, base, "end"));
    CG(cg_descriptor_write("Text", "A corpus written by the CGNS library"));
    CG(cg_descriptor_write("NotUtf8", "caf\xe9 \xff\xfe end"));
    CG(cg_close(file));
}

/* The library's empty descriptor: it creates the node, fails to give it dimensions and leaves it MT,
 * which cgnscheck then refuses ("Invalid datatype for character data"). A file of its own, so that
 * the corpus stays one that cgnscheck reads. */
static void write_empty_descriptor(const char* path) {
    int file, base;
    CG(cg_open(path, CG_MODE_WRITE, &file));
    CG(cg_base_write(file, "Base", 3, 3, &base));
    CG(cg_goto(file, base, "end"));
    if (cg_descriptor_write("Empty", "") == CG_OK) {
        fprintf(stderr, "cgns_corpus: this CGNS library writes an empty descriptor: update the corpus\n");
        exit(1);
    }
    CG(cg_close(file));
}

/* Data of every type, C1 arrays of ranks 1 to 3, links and an unsorted order, through the node API. */
static void write_nodes(const char* path) {
    int io;
    double root, base, types, order, id;
    IO(cgio_open_file(path, CGIO_MODE_MODIFY, CGIO_FILE_NONE, &io));
    IO(cgio_get_root_id(io, &root));
    IO(cgio_get_node_id(io, root, "/Base", &base));
    IO(cgio_new_node(io, base, "Types", "UserDefinedData_t", "MT", 0, NULL, NULL, &types));

    int i4[3] = {-2147483647 - 1, 0, 2147483647};
    long long i8[3] = {-9223372036854775807LL - 1, 1, 9223372036854775807LL};
    unsigned u4[3] = {0, 1, 4294967295u};
    unsigned long long u8[3] = {0, 1, 18446744073709551615ull};
    float r4[3] = {-1.5f, 3.4e38f, 1e-45f};
    double r8[3] = {-1.5, 1.7e308, 5e-324};
    unsigned char b1[3] = {0, 1, 255};
    cgsize_t three = 3;
    IO(cgio_new_node(io, types, "Int32", "DataArray_t", "I4", 1, &three, i4, &id));
    IO(cgio_new_node(io, types, "Int64", "DataArray_t", "I8", 1, &three, i8, &id));
    IO(cgio_new_node(io, types, "UInt32", "DataArray_t", "U4", 1, &three, u4, &id));
    IO(cgio_new_node(io, types, "UInt64", "DataArray_t", "U8", 1, &three, u8, &id));
    IO(cgio_new_node(io, types, "Real32", "DataArray_t", "R4", 1, &three, r4, &id));
    IO(cgio_new_node(io, types, "Real64", "DataArray_t", "R8", 1, &three, r8, &id));
    IO(cgio_new_node(io, types, "Bytes", "DataArray_t", "B1", 1, &three, b1, &id));
    IO(cgio_new_node(io, types, "Nothing", "DataArray_t", "MT", 0, NULL, NULL, &id));
    int matrix[6] = {1, 2, 3, 4, 5, 6};
    cgsize_t matrixDims[2] = {3, 2};
    IO(cgio_new_node(io, types, "Matrix", "DataArray_t", "I4", 2, matrixDims, matrix, &id));

    /* Text of rank 1 padded with NULs: 3 characters in 32. */
    char name32[32];
    padded_name(name32, "abc");
    cgsize_t thirtyTwo = 32;
    IO(cgio_new_node(io, types, "PaddedText", "DataArray_t", "C1", 1, &thirtyTwo, name32, &id));
    /* One name of 16 characters padded to 32, as an array of one name: C1 (32, 1). */
    padded_name(name32, "SixteenCharsName");
    cgsize_t oneName[2] = {32, 1};
    IO(cgio_new_node(io, types, "OneName", "DataArray_t", "C1", 2, oneName, name32, &id));
    /* Names filling their width: no padding, C1 (4, 3). */
    cgsize_t fullDims[2] = {4, 3};
    IO(cgio_new_node(io, types, "FullNames", "DataArray_t", "C1", 2, fullDims, "abcdefghijkl", &id));
    /* Rank 3 with padding and bytes that are not UTF-8: C1 (4, 2, 2). */
    const char cube[16] = {'a', 0, 0, 0, 'b', 'c', 0, 0, '\xe9', 0, 0, 0, 'd', 'e', 'f', 'g'};
    cgsize_t cubeDims[3] = {4, 2, 2};
    IO(cgio_new_node(io, types, "Cube", "DataArray_t", "C1", 3, cubeDims, cube, &id));
    /* The empty text as a C string: one NUL. */
    cgsize_t one = 1;
    IO(cgio_new_node(io, types, "EmptyText", "DataArray_t", "C1", 1, &one, "", &id));

    /* Children created in an order that is not alphabetical. */
    IO(cgio_new_node(io, base, "Order", "UserDefinedData_t", "MT", 0, NULL, NULL, &order));
    const char* names[] = {"zeta", "Alpha", "mid", "beta", "_first"};
    for (int k = 0; k < 5; ++k) {
        int value = k;
        IO(cgio_new_node(io, order, names[k], "DataArray_t", "I4", 1, &one, &value, &id));
    }

    /* A link within the file and one to another file, in a node of their own. */
    double links;
    IO(cgio_new_node(io, base, "Links", "UserDefinedData_t", "MT", 0, NULL, NULL, &links));
    IO(cgio_create_link(io, links, "Internal", "", "/Base/Zone/GridCoordinates", &id));
    IO(cgio_create_link(io, links, "External", "linked.cgns", "/Base/Data", &id));
    IO(cgio_close_file(io));
}

/* One node in the library's layout: a group tracking the creation order of its links, with the
 * attributes name, label, type and flags. */
static hid_t new_group(hid_t parent, const char* name, const char* label, const char* type) {
    hid_t creation = H5Pcreate(H5P_GROUP_CREATE);
    H5(H5Pset_link_creation_order(creation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED));
    hid_t group = H5Gcreate2(parent, name, H5P_DEFAULT, creation, H5P_DEFAULT);
    H5(group);
    H5Pclose(creation);
    hid_t scalar = H5Screate(H5S_SCALAR);
    const char* texts[3] = {name, label, type};
    const char* keys[3] = {"name", "label", "type"};
    for (int k = 0; k < 3; ++k) {
        hid_t string = H5Tcopy(H5T_C_S1);
        H5(H5Tset_size(string, k == 2 ? 3 : 33));
        char buffer[33] = {0};
        strncpy(buffer, texts[k], sizeof buffer - 1);
        hid_t attribute = H5Acreate2(group, keys[k], string, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5(attribute);
        H5(H5Awrite(attribute, string, buffer));
        H5Aclose(attribute);
        H5Tclose(string);
    }
    hsize_t one = 1;
    int flags = 1;
    hid_t space = H5Screate_simple(1, &one, NULL);
    hid_t attribute = H5Acreate2(group, "flags", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
    H5(attribute);
    H5(H5Awrite(attribute, H5T_NATIVE_INT, &flags));
    H5Aclose(attribute);
    H5Sclose(space);
    H5Sclose(scalar);
    return group;
}

static void zero_size(hid_t parent, const char* name, const char* type, hid_t fileType, int rank,
                      const hsize_t* dims) {
    hid_t group = new_group(parent, name, "DataArray_t", type);
    hid_t space = H5Screate_simple(rank, dims, NULL);
    hid_t data = H5Dcreate2(group, " data", fileType, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5(data);
    H5Dclose(data);
    H5Sclose(space);
    H5Gclose(group);
}

/* Zero-size arrays, in HDF5's order of dimensions (the slowest first). */
static void write_zero_size(const char* path) {
    hid_t file = H5Fopen(path, H5F_ACC_RDWR, H5P_DEFAULT);
    H5(file);
    hid_t types = H5Gopen2(file, "/Base/Types", H5P_DEFAULT);
    H5(types);
    const hsize_t none[1] = {0}, noRows[2] = {0, 3}, noNames[2] = {0, 8};
    zero_size(types, "ZeroReal64", "R8", H5T_IEEE_F64LE, 1, none);
    zero_size(types, "ZeroRowsInt32", "I4", H5T_STD_I32LE, 2, noRows);
    zero_size(types, "ZeroText", "C1", H5T_STD_I8LE, 1, none);
    zero_size(types, "ZeroNames", "C1", H5T_STD_I8LE, 2, noNames);
    H5Gclose(types);
    H5(H5Fclose(file));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: cgns_corpus FOLDER\n");
        return 2;
    }
    char corpus[4096], linked[4096], empty[4096];
    snprintf(corpus, sizeof corpus, "%s/corpus.cgns", argv[1]);
    snprintf(linked, sizeof linked, "%s/linked.cgns", argv[1]);
    snprintf(empty, sizeof empty, "%s/empty_descriptor.cgns", argv[1]);
    CG(cg_set_file_type(CG_FILE_HDF5));
    write_linked(linked);
    write_empty_descriptor(empty);

    int file, base;
    CG(cg_open(corpus, CG_MODE_WRITE, &file));
    CG(cg_base_write(file, "Base", 3, 3, &base));
    write_zone(file, base);
    write_texts(file, base);  /* closes the file */
    write_nodes(corpus);
    write_zero_size(corpus);
    return 0;
}
