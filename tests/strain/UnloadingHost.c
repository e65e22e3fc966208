/* A host of the C interface's own kind, in C: loads a simulation library, makes, resets and destroys one simulation
 * on its main thread, and closes the library. It exits with 0 only if then none of the library is mapped. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "host/vel_tsi.h"

/* ISO C converts no object pointer to a function pointer, so the address is copied. */
static int find(void* library, const char* name, void* function, size_t size) {
    void* const address = dlsym(library, name);
    if (!address || size != sizeof address) return 0;
    memcpy(function, &address, size);
    return 1;
}

static int is_mapped(const char* path) {
    FILE* const maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int mapped = 0;
    const size_t length = strlen(path);
    while (maps && !mapped && fgets(line, sizeof line, maps)) {
        const size_t end = strcspn(line, "\n");
        mapped = end >= length && memcmp(line + end - length, path, length) == 0;
    }
    if (maps) fclose(maps);
    return mapped;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY SIMULATION_NAME\n", argv[0]);
        return 2;
    }
    void* const library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    int (*initialize)(vel_tsi_handle**, const char*, int) = NULL;
    int (*reset)(vel_tsi_handle*) = NULL;
    int (*destroy)(vel_tsi_handle*) = NULL;
    if (!find(library, "vel_tsi_initialize", &initialize, sizeof initialize) ||
        !find(library, "vel_tsi_reset", &reset, sizeof reset) ||
        !find(library, "vel_tsi_destroy", &destroy, sizeof destroy)) {
        fprintf(stderr, "%s lacks the C interface\n", argv[1]);
        return 3;
    }
    vel_tsi_handle* handle = NULL;
    if (initialize(&handle, argv[2], 0) != VEL_TSI_OK || reset(handle) != VEL_TSI_OK || destroy(handle) != VEL_TSI_OK) {
        fprintf(stderr, "the simulation failed\n");
        return 4;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "%s\n", dlerror());
        return 5;
    }
    if (is_mapped(argv[1])) {
        fprintf(stderr, "%s stayed loaded\n", argv[1]);
        return 1;
    }
    return 0;
}
