/* A host written in C, as users write them: it loads the library given as its argument with dlopen and checks the
 * answer of every call that a host can provoke. It prints "N passed, N failed" and fails if any check did.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "host/vel_shared_fifo.h"
#include "host/vel_tsi.h"

/* Where the shipped design puts its registers: `run_cycle_count`, then `current_run_cycle_count`, 6 bytes each. */
enum { kLimitAddress = 64, kCountAddress = 70, kDeadlineSeconds = 30 };

/* Each member is null until loadLibrary has filled it, so no call may be made through this table
   before that. The types are written out by hand and the symbols are found by name alone, so
   nothing checks at load time that a signature here agrees with the library's: a change in the
   header must be repeated here. */
static struct {
    int (*initialize)(vel_tsi_handle**, const char*, int);
    int (*destroy)(vel_tsi_handle*);
    int (*reset)(vel_tsi_handle*);
    int (*get_capability)(vel_tsi_handle*, int, int*);
    int (*drain_exceptions)(vel_tsi_handle*, size_t*, char**);
    int (*set_mapped_element)(vel_tsi_handle*, int, int, int);
    int (*get_mapped_element)(vel_tsi_handle*, int, int*);
    int (*mec_write_mapped_registers)(vel_tsi_handle*, int, const mapped_registers_data_s*, unsigned long);
    int (*mec_read_mapped_registers)(vel_tsi_handle*, int, mapped_registers_data_s*, unsigned long);
    int (*mec_write_mapped_memories)(vel_tsi_handle*, int, const mapped_memories_data_s*, unsigned long);
    int (*mec_read_mapped_memories)(vel_tsi_handle*, int, mapped_memories_data_s*, unsigned long);
    int (*stream_abort)(vel_tsi_handle*);
    int (*wait_stream_irq_cb)(vel_tsi_handle*, int, const void*, int (*)(const void*));
    int (*enable_watchnodes)(vel_tsi_handle*, const char*);
    int (*disable_watchnodes)(vel_tsi_handle*);
    int (*flush_watchnodes)(vel_tsi_handle*);
    int (*restrict_watchnodes)(vel_tsi_handle*, const char*, int, int);
    int (*enable_fprintf)(vel_tsi_handle*, const char*);
    int (*redirect_debug_output)(vel_tsi_handle*, const char*);
    int (*redirect_debug_output_to_fd)(vel_tsi_handle*, int);
    int (*enable_debug_backup)(vel_tsi_handle*, const char*);
    int (*set_sim_parameter)(vel_tsi_handle*, const char*, const char*);
    int (*get_sim_parameter)(vel_tsi_handle*, const char*, char*, size_t);
} tsi;

/* Kept after loading because a later check looks up a symbol that must be absent. It is never
   closed, so the pointers in the table hold until the process ends. */
static void* library;
static int passed, failed;

/* A failed check is counted and printed, and the run goes on. Code after a check must therefore
   bear its failure, as the drain loop does by testing its text for null again. */
static void check(int condition, const char* what, int line) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        printf("line %d: %s\n", line, what);
    }
}
/* A macro, so that the line and the text printed are those of the place of the check. The
   condition is evaluated once, so a call with effects can stand in it. */
#define CHECK(condition) check((condition), #condition, __LINE__)

/* Ends the process rather than return null, since the table would otherwise hold a null pointer
   that crashes at its first call. */
static void* find(const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        printf("missing symbol %s\n", name);
        exit(1);
    }
    return symbol;
}

/* Each member is a pointer to a function, and C leaves no other way to fill it from an object pointer. */
#define LOAD(member) memcpy((void*)&tsi.member, &(void*){find("vel_tsi_" #member)}, sizeof(void*))

/* RTLD_NOW binds the library's undefined functions at once, so a missing dependency is reported
   here through dlerror and not in the middle of a check. RTLD_LOCAL keeps its symbols out of the
   global scope. */
static void loadLibrary(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        printf("%s\n", dlerror());
        exit(1);
    }
    /* The member's name is also the end of the symbol's name: this one looks up
       "vel_tsi_initialize" and stores it in tsi.initialize. */
    LOAD(initialize);
    LOAD(destroy);
    LOAD(reset);
    LOAD(get_capability);
    LOAD(drain_exceptions);
    LOAD(set_mapped_element);
    LOAD(get_mapped_element);
    LOAD(mec_write_mapped_registers);
    LOAD(mec_read_mapped_registers);
    LOAD(mec_write_mapped_memories);
    LOAD(mec_read_mapped_memories);
    LOAD(stream_abort);
    LOAD(wait_stream_irq_cb);
    LOAD(enable_watchnodes);
    LOAD(disable_watchnodes);
    LOAD(flush_watchnodes);
    LOAD(restrict_watchnodes);
    LOAD(enable_fprintf);
    LOAD(redirect_debug_output);
    LOAD(redirect_debug_output_to_fd);
    LOAD(enable_debug_backup);
    LOAD(set_sim_parameter);
    LOAD(get_sim_parameter);
}

/* In seconds, from a clock that does not jump when the system's time is set, so a deadline made
   from it holds. */
static double now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

/* The process id keeps runs at the same time apart, and the suffix keeps the handles of one run
   apart: process 1234 with "counting" gives "c_host_1234_counting". The caller owns the handle. */
static vel_tsi_handle* create(const char* suffix) {
    char name[64];
    snprintf(name, sizeof name, "c_host_%ld_%s", (long)getpid(), suffix);
    vel_tsi_handle* handle = NULL;
    CHECK(tsi.initialize(&handle, name, 0) == VEL_TSI_OK);
    CHECK(handle != NULL);
    return handle;
}

/* Several calls here have other bad arguments too, such as a descriptor of -1 or a buffer size of
   0, which on a live handle give VEL_TSI_BAD_ARGUMENT. The expected code thus also requires that
   the handle is looked at before them. */
static void nullHandlesAreRefusedFirst(void) {
    mapped_registers_data_s registers[1] = {{0, 0, 0}};
    mapped_memories_data_s memories[1] = {{0}};
    size_t length = 0;
    char* text = NULL;
    char buffer[8];
    int value = 0;

    /* Here the null is the place for the new handle, and the answer is the same code. */
    CHECK(tsi.initialize(NULL, "name", 0) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.destroy(NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.reset(NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.get_capability(NULL, 0, &value) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.drain_exceptions(NULL, &length, &text) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.set_mapped_element(NULL, kLimitAddress, 0, 0xF) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.get_mapped_element(NULL, kLimitAddress, &value) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.mec_write_mapped_registers(NULL, 0, registers, 1) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.mec_read_mapped_registers(NULL, 0, registers, 1) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.mec_write_mapped_memories(NULL, 0, memories, 1) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.mec_read_mapped_memories(NULL, 0, memories, 1) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.stream_abort(NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.wait_stream_irq_cb(NULL, 0, NULL, NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.enable_watchnodes(NULL, NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.disable_watchnodes(NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.flush_watchnodes(NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.restrict_watchnodes(NULL, NULL, 0, 1) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.enable_fprintf(NULL, NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.redirect_debug_output(NULL, NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.redirect_debug_output_to_fd(NULL, -1) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.enable_debug_backup(NULL, NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.set_sim_parameter(NULL, NULL, NULL) == VEL_TSI_NULL_HANDLE);
    CHECK(tsi.get_sim_parameter(NULL, NULL, buffer, 0) == VEL_TSI_NULL_HANDLE);

    /* The deprecated wait has no plain C symbol. */
    CHECK(dlsym(library, "vel_tsi_wait_stream_irq") == NULL);
}

static void aFailedCreationLeavesNoHandle(void) {
    /* Starts as some address that is not null, so the check below passes only if the failed call
       itself writes null. */
    vel_tsi_handle* handle = (vel_tsi_handle*)&handle;
    CHECK(tsi.initialize(&handle, NULL, 0) == VEL_TSI_INITIALIZE_FAILED);
    CHECK(handle == NULL);
}

static void answersTheCapabilitiesOfTheShippedDesign(vel_tsi_handle* handle) {
    /* Indexed by the capability's code; only code 2 has an answer other than 0. */
    static const int expected[] = {0, 0, 33, 0, 0};
    for (int code = 0; code < 5; ++code) {
        /* No expected answer is -7, so a call that returns VEL_TSI_OK without writing its result
           is caught. */
        int value = -7;
        CHECK(tsi.get_capability(handle, code, &value) == VEL_TSI_OK);
        CHECK(value == expected[code]);
    }
    /* The step of 6 visits just -1 and 5, the codes on either side of the known 0 to 4. A refused
       call must leave the result as it was. */
    for (int code = -1; code <= 5; code += 6) {
        int value = -7;
        CHECK(tsi.get_capability(handle, code, &value) == VEL_TSI_UNKNOWN_CAPABILITY);
        CHECK(value == -7);
    }
}

/* -1 if the read fails. */
static int readCount(vel_tsi_handle* handle) {
    /* A negative count would pass for a failed read; the limits used here, 0 and 1000, keep clear
       of that. */
    int value = -1;
    return tsi.get_mapped_element(handle, kCountAddress, &value) == VEL_TSI_OK ? value : -1;
}

/* For a limit of N the kernel stops with N + 1 in its count. */
static void countsToOnePastTheLimit(vel_tsi_handle* handle, int limit) {
    /* The limit goes out lowest byte first: 1000 is 0x3E8, so the bytes are 0xE8, 0x03 and four
       zeros. Bytes 4 and 5 are set to zero apart, because shifting a 32-bit value by 32 or more is
       undefined. */
    mapped_registers_data_s bytes[6];
    for (int i = 0; i < 6; ++i) {
        bytes[i].data = (uint8_t)(i < 4 ? (unsigned)limit >> (8 * i) : 0);
        bytes[i].valid = VEL_MAPPED_REGISTER_VALID;
        bytes[i].unused = 0;
    }
    /* The batched calls count their addresses from 0 where the calls for one element count from
       64, so the limit's 64 becomes 0 here. */
    CHECK(tsi.mec_write_mapped_registers(handle, kLimitAddress - 64, bytes, 6) == VEL_TSI_OK);
    /* The limit is written first, so that what runs from the reset on has the new limit from its
       start. */
    CHECK(tsi.reset(handle) == VEL_TSI_OK);

    /* The polling ends at the awaited count, at a failed read or after 30 seconds, and only the
       first of these passes the check that follows. Testing for equality works because the count
       stays where the kernel stops. */
    const double deadline = now() + (double)kDeadlineSeconds;
    int count = readCount(handle);
    while (count >= 0 && count != limit + 1 && now() < deadline) count = readCount(handle);
    CHECK(count == limit + 1);

    /* A batched read of the limit's six bytes gives back what was written. */
    mapped_registers_data_s readBack[6];
    /* Filled with ones, so that a byte the read leaves untouched cannot pass for one of the
       expected zeros. */
    memset(readBack, 0xFF, sizeof readBack);
    CHECK(tsi.mec_read_mapped_registers(handle, kLimitAddress - 64, readBack, 6) == VEL_TSI_OK);
    unsigned limitRead = 0;
    for (int i = 0; i < 4; ++i) limitRead |= (unsigned)readBack[i].data << (8 * i);
    CHECK(limitRead == (unsigned)limit && readBack[4].data == 0 && readBack[5].data == 0);
}

/* None of these calls may put the handle in error, whether it is refused or accepted: the drain at
   the end finds nothing, and main then destroys the handle with success. */
static void refusesBadArgumentsAndStaysUsable(vel_tsi_handle* handle) {
    char buffer[8];
    CHECK(tsi.redirect_debug_output_to_fd(handle, -1) == VEL_TSI_BAD_ARGUMENT);
    CHECK(tsi.set_sim_parameter(handle, "name", NULL) == VEL_TSI_BAD_ARGUMENT);
    CHECK(tsi.set_sim_parameter(handle, NULL, "value") == VEL_TSI_BAD_ARGUMENT);
    CHECK(tsi.get_sim_parameter(handle, "name", buffer, 0) == VEL_TSI_BAD_ARGUMENT);
    CHECK(tsi.get_sim_parameter(handle, "name", NULL, sizeof buffer) == VEL_TSI_BAD_ARGUMENT);
    CHECK(tsi.wait_stream_irq_cb(handle, 0, NULL, NULL) == VEL_TSI_NO_INTERRUPT_SOURCE);
    /* Setting a name that nobody knows is accepted, while reading one that was never set is an
       error that stays. */
    CHECK(tsi.set_sim_parameter(handle, "nobody", "knows") == VEL_TSI_OK);
    CHECK(tsi.stream_abort(handle) == VEL_TSI_OK);

    /* Both start with values that an empty drain must replace, by 0 and null. There is then no
       text to free. */
    size_t length = 99;
    char* text = buffer;
    CHECK(tsi.drain_exceptions(handle, &length, &text) == VEL_TSI_OK);
    CHECK(length == 0 && text == NULL);
}

/* An unknown parameter puts the handle in error for good: it drains twice, and cannot be destroyed. */
static void anErrorIsStickyAndDrainable(vel_tsi_handle* handle) {
    char buffer[8];
    int value = 0;
    CHECK(tsi.get_sim_parameter(handle, "missing", buffer, sizeof buffer) == VEL_TSI_FAILED);
    CHECK(tsi.reset(handle) == VEL_TSI_FAILED);
    CHECK(tsi.get_mapped_element(handle, kCountAddress, &value) == VEL_TSI_FAILED);
    /* Code 2 is a valid one and was answered on a healthy handle, so this failure comes from the
       state of the handle and not from the argument. */
    CHECK(tsi.get_capability(handle, 2, &value) == VEL_TSI_FAILED);
    CHECK(tsi.destroy(handle) == VEL_TSI_FAILED);

    /* The second round expects the same text, since draining does not clear the error. Each drain
       hands over a text of its own, which the caller frees; the length leaves out the terminating
       zero. */
    for (int drain = 0; drain < 2; ++drain) {
        size_t length = 0;
        char* text = NULL;
        CHECK(tsi.drain_exceptions(handle, &length, &text) == VEL_TSI_OK);
        CHECK(text != NULL && strstr(text, "Simulation parameter 'missing' not found") != NULL);
        CHECK(text != NULL && strlen(text) == length);
        free(text);
    }
}

/* A null string is a failure of the call, which the handle then holds. */
static void aNullDirectoryIsAFailure(vel_tsi_handle* handle) {
    /* Unlike the arguments refused with VEL_TSI_BAD_ARGUMENT, which leave a handle usable, this
       one makes even destroy fail. */
    CHECK(tsi.enable_watchnodes(handle, NULL) == VEL_TSI_FAILED);
    CHECK(tsi.destroy(handle) == VEL_TSI_FAILED);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    loadLibrary(argv[1]);

    nullHandlesAreRefusedFirst();
    aFailedCreationLeavesNoHandle();

    /* One healthy handle serves all the checks up to its destroy, so none of them may leave it in
       error. The limit of 0 comes first as the smallest case, where the count must stop at 1. */
    vel_tsi_handle* handle = create("counting");
    answersTheCapabilitiesOfTheShippedDesign(handle);
    countsToOnePastTheLimit(handle, 0);
    countsToOnePastTheLimit(handle, 1000);
    refusesBadArgumentsAndStaysUsable(handle);
    CHECK(tsi.destroy(handle) == VEL_TSI_OK);

    /* Each of these checks ruins its handle for good, so each gets a new one. Since destroy
       refuses them, they live until the process ends. */
    anErrorIsStickyAndDrainable(create("parameter"));
    aNullDirectoryIsAFailure(create("directory"));

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
