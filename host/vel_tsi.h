/* The simulator interface: how a host program drives a simulation library. This header is valid C99 and C++.
 *
 * Handles. Each handle is one simulation, which runs on a thread of its own from `vel_tsi_initialize` on. A call that
 * reads or changes the design pauses that thread between two cycles. A process may hold many handles, and may exit
 * without destroying them.
 *
 * Threads. Calls on one handle come from one thread at a time; calls on different handles need no ordering. The one
 * exception is the interrupt wait, which may run beside any call but `vel_tsi_reset` and `vel_tsi_destroy`.
 *
 * Errors. When a call fails, or the simulation ends by itself, the handle is *in error* for good: its simulation is
 * stopped, and every call but `vel_tsi_drain_exceptions` returns VEL_TSI_FAILED. No other code has that effect. A null
 * string is such a failure, unless a function says otherwise. No exception leaves a function. By then the file sinks
 * have written out what they were given. Unless the simulation halted cleanly, the FIFOs of its streams are aborted
 * once the handle is in error, which ends the calls that are blocked on them.
 *
 * Ownership. Strings, arrays and result pointers stay the caller's, and are used only during the call.
 *
 * Loading. A host may load the library with `dlopen` and close it again: once every handle that it made is destroyed,
 * from whichever threads, closing it leaves none of it mapped. A handle that lives keeps the library loaded, so that
 * closing it under a running simulation leaves that simulation running; call the library's functions only while it is
 * open, as always. The library exports its C functions and the runtime's C++ classes, and binds its own uses of them
 * to itself, so that two simulation libraries in one process never run each other's code. That holds for its exported
 * variables too: a program that links the library and names one of them directly may get a copy of its own, made at
 * load and never changed by the library; `dlsym` on the library's handle gives the address of the library's own.
 */
#ifndef VEL_TSI_H
#define VEL_TSI_H

#include <stddef.h>

#include "core/vel_mapped_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/** What the functions return. Any that takes a handle may answer VEL_TSI_NULL_HANDLE or VEL_TSI_FAILED. */
enum {
    VEL_TSI_OK = 0,
    VEL_TSI_BAD_ARGUMENT = -1,        /**< A null result pointer or array, or what the function names. */
    VEL_TSI_NO_INTERRUPT_SOURCE = -1, /**< From the interrupt wait. */
    VEL_TSI_UNKNOWN_CAPABILITY = 4,
    VEL_TSI_OUT_OF_MEMORY = 65,
    VEL_TSI_NULL_HANDLE = 211,
    VEL_TSI_FAILED = 213, /**< The handle is in error; `vel_tsi_drain_exceptions` says why. */
    VEL_TSI_INITIALIZE_FAILED = 604
};

/** What `vel_tsi_get_capability` can be asked. */
enum {
    VEL_TSI_CAP_STREAMS_FROM_HOST = 0,
    VEL_TSI_CAP_STREAMS_TO_HOST = 1,
    VEL_TSI_CAP_CHAIN_LENGTH = 2,
    VEL_TSI_CAP_APP_ID = 3,
    VEL_TSI_CAP_REV_ID = 4
};

typedef struct vel_tsi_handle vel_tsi_handle;

/* ---- Life of a simulation ---- */

/**
 * Builds the library's design, creates the FIFOs of its streams and starts it. `name` and `id` go into the names of
 * those FIFOs (see vel_shared_fifo.h), with nothing between them: while one simulation lives, in any process, another
 * whose FIFO names come out the same is refused.
 *
 * The caller owns `*handle` until `vel_tsi_destroy`. On failure `*handle` is null, the reason is printed on standard
 * error, and the result is VEL_TSI_INITIALIZE_FAILED. A null `handle` gives VEL_TSI_NULL_HANDLE.
 */
int vel_tsi_initialize(vel_tsi_handle** handle, const char* name, int id);

/** Frees the handle and removes its FIFOs. After VEL_TSI_FAILED the handle is still there, to be drained. */
int vel_tsi_destroy(vel_tsi_handle* handle);

/**
 * Resets every block and empties the streams, waking whoever waits on their FIFOs. What the host has written to
 * registers and memories stays.
 */
int vel_tsi_reset(vel_tsi_handle* handle);

/** Writes the answer to a VEL_TSI_CAP_ code, or returns VEL_TSI_UNKNOWN_CAPABILITY. Does not pause the simulation. */
int vel_tsi_get_capability(vel_tsi_handle* handle, int code, int* value);

/**
 * Hands out a copy of the handle's error text, which the caller releases with `free`. `*length` does not count the
 * terminator. Both results are 0 if there is no error, or with VEL_TSI_OUT_OF_MEMORY.
 *
 * The text stays with the handle. That of a simulation which ended by itself is there only once another call has
 * returned VEL_TSI_FAILED.
 */
int vel_tsi_drain_exceptions(vel_tsi_handle* handle, size_t* length, char** text);

/* ---- Registers and memories ----
 *
 * Registers have byte addresses, and memories word addresses. What nothing answers to reads as 0; an element that
 * the design left without an address answers to nothing. */

/**
 * One memory word, or the four register bytes from `address` up with the first as the least significant. Bit i of
 * `mask` selects register byte i. The registers that a design places begin at address 64.
 */
int vel_tsi_set_mapped_element(vel_tsi_handle* handle, int address, int value, int mask);
int vel_tsi_get_mapped_element(vel_tsi_handle* handle, int address, int* value);

/** `count` register bytes within one pause. `address` is the design's own: these two calls add the 64. */
int vel_tsi_mec_write_mapped_registers(vel_tsi_handle* handle, int address, const mapped_registers_data_s* entries,
                                       unsigned long count);
int vel_tsi_mec_read_mapped_registers(vel_tsi_handle* handle, int address, mapped_registers_data_s* entries,
                                      unsigned long count);

/** `count` memory words within one pause. */
int vel_tsi_mec_write_mapped_memories(vel_tsi_handle* handle, int address, const mapped_memories_data_s* entries,
                                      unsigned long count);
int vel_tsi_mec_read_mapped_memories(vel_tsi_handle* handle, int address, mapped_memories_data_s* entries,
                                     unsigned long count);

/* ---- Streams ---- */

/**
 * Resets every stream's FIFO, waking whoever waits on one, and drops the words that are between two blocks. The design
 * is not reset.
 */
int vel_tsi_stream_abort(vel_tsi_handle* handle);

/**
 * Blocks until the design raises its stream interrupt, while the simulation runs on.
 *
 * Unless it is null, `callback(context)` is called on the waiting thread at each wake, at least once a second, and ends
 * the wait by returning non-zero. Either end gives VEL_TSI_OK. An error of the handle, the end of its simulation
 * included, ends the wait within a second instead, with VEL_TSI_FAILED.
 */
int vel_tsi_wait_stream_irq_cb(vel_tsi_handle* handle, int unused, const void* context, int (*callback)(const void*));

/* ---- Watch nodes and debug output ---- */

/** Makes each watch node trace to a CSV file in `directory`, which is created if need be. */
int vel_tsi_enable_watchnodes(vel_tsi_handle* handle, const char* directory);
/** These two also flush the debug printf text. */
int vel_tsi_disable_watchnodes(vel_tsi_handle* handle);
int vel_tsi_flush_watchnodes(vel_tsi_handle* handle);
/** Limits the traces that go by `name` to a range of their lines. */
int vel_tsi_restrict_watchnodes(vel_tsi_handle* handle, const char* name, int start, int end);

/** Sends each named debug printf stream to a file of its own in `directory`, which is created if need be. */
int vel_tsi_enable_fprintf(vel_tsi_handle* handle, const char* directory);

/** Sends the debug output, which is standard output at first, to a file that is emptied. */
int vel_tsi_redirect_debug_output(vel_tsi_handle* handle, const char* file);
/** The same for a socket. It stays the caller's, who keeps it open. A negative one gives VEL_TSI_BAD_ARGUMENT. */
int vel_tsi_redirect_debug_output_to_fd(vel_tsi_handle* handle, int descriptor);
/** Keeps a second copy of the debug output in a file that is emptied. */
int vel_tsi_enable_debug_backup(vel_tsi_handle* handle, const char* file);

/* ---- Simulation parameters. Here a null string gives VEL_TSI_BAD_ARGUMENT. ---- */

/** Offers a parameter to every block. It is no error if none knows it. */
int vel_tsi_set_sim_parameter(vel_tsi_handle* handle, const char* name, const char* value);

/**
 * Fills all `length` bytes of `buffer`, at least one, with the value: cut if need be, terminated, and padded with
 * zeros. Asking for a parameter that no block knows puts the handle in error.
 */
int vel_tsi_get_sim_parameter(vel_tsi_handle* handle, const char* name, char* buffer, size_t length);

#ifdef __cplusplus
}

/** Deprecated: prints a warning, then waits without a callback. Its symbol has C++ linkage, so C cannot call it. */
int vel_tsi_wait_stream_irq(vel_tsi_handle* handle, int unused);
#endif

#endif
