/* FIFOs of bytes in POSIX shared memory: how streams travel between a simulation and its host. This header is valid C99
 * and C++.
 *
 * Streams. A simulation creates one FIFO of 4096 bytes for each of its streams, and the host opens it by name, from any
 * process of the same user. Words follow each other with nothing between them, least significant byte first.
 *
 * Threads. Any thread may call any function, but a FIFO has one reader and one writer at a time. A thread that is
 * cancelled while it blocks leaves the FIFO usable. The creator's mapping has a thread of its own that makes its wakes
 * of the other side, so that the simulation never waits for a wake that a stopped or dead host holds up; an opened
 * mapping wakes on the calling thread, which may wait for a stopped simulation as for a slow one, but never for one
 * that was killed in its sleep.
 *
 * Peers that stop or die. A process is taken for dead only on evidence that it is gone, never for being quiet: one
 * that is stopped or slow is waited for, however long, and what it streams goes on in order once it resumes. A call
 * blocked on a FIFO returns EOWNERDEAD within a fraction of a second once the FIFO's creator (the simulation's
 * process) has died or destroyed it, which the creator's lock on the object tells; the mutex's own EOWNERDEAD tells of
 * a peer that died holding it, and the first call to meet that returns it, the others ECONNABORTED.
 *
 * Errors. The functions return 0 or an error number: that of a failed system call, or
 *   ECONNABORTED  the FIFO is aborted, until `vel_shared_fifo_reset`;
 *   EOWNERDEAD    a peer died holding the mutex, and the FIFO is aborted from now on; or the creator is gone;
 *   ENOTRECOVERABLE  the mutex names a holder that is no thread of this system, because somebody has written over
 *                 it: nobody will ever let go of it;
 *   EBADMSG       the header does not fit the object, because somebody has written over it;
 *   EINVAL        a null pointer, a region that these functions did not map, or an impossible capacity.
 *
 * Layout. The object is 192 + capacity bytes long, in the machine's byte order. The mutex guards all of it.
 *     0  pthread_mutex_t  process-shared, robust      152  uint64_t  write offset
 *    40  pthread_cond_t   data is available           160  uint8_t   read wrap flag
 *    88  pthread_cond_t   space is available          161  uint8_t   write wrap flag
 *   136  uint64_t         capacity                    164  int32_t   abort code
 *   144  uint64_t         read offset                 192            the ring
 * A wrap flag flips when its offset returns to 0. With equal offsets the FIFO is empty if the flags are equal too, and
 * otherwise full. The mutex and the conditions are objects of the C library's thread implementation, so a peer that
 * follows the layout with its own code must use the same one as the simulation.
 */
#ifndef VEL_SHARED_FIFO_H
#define VEL_SHARED_FIFO_H

#ifdef __cplusplus
extern "C" {
#endif

/** The name of a stream's FIFO, for `printf`: the simulation's name and id, the stream's number, and "to" or "from". */
#define VEL_SHARED_FIFO_NAME_FORMAT "/zovezodiradiz_%s%d_%d_%shost"

/**
 * The start of a mapped FIFO. The functions take only those that `_create` or `_open` has mapped in this process, and
 * refuse any other pointer with EINVAL without touching what it points to: a host that maps a FIFO by itself follows
 * the layout below with its own code.
 */
typedef struct shared_fifo_region_s shared_fifo_region_s;

/**
 * Makes an empty FIFO that only this user may open. A name whose object was left behind by a creator that has destroyed
 * it or has died is taken over: the name goes to a fresh object, and the old one, which peers may still map, is marked
 * aborted and left as it is. A name is refused with EEXIST while a live creator holds its object, in this process or
 * another (a child forked by the creator holds nothing), and with EACCES if it is another user's. The system may keep a
 * creator that has just died holding it for a moment, so a held object is waited for up to a second before it is
 * refused. The caller owns `*region` until `vel_shared_fifo_destroy`.
 */
int vel_shared_fifo_create(const char* name, unsigned long capacity, shared_fifo_region_s** region);

/** Maps an existing FIFO. The caller owns `*region` until `vel_shared_fifo_close`. */
int vel_shared_fifo_open(const char* name, shared_fifo_region_s** region);

/** Unmaps `region`, which no thread may be using, and refuses it with EINVAL from then on. The FIFO lives on. */
int vel_shared_fifo_close(shared_fifo_region_s* region);

/**
 * Aborts the FIFO, lets the calls that are blocked on `region` return, and closes it. EBUSY if they do not, and
 * `region` then stays mapped. The name stays until `shm_unlink`.
 */
int vel_shared_fifo_destroy(shared_fifo_region_s* region);

/** These block until all bytes have moved, which may be more than the capacity. After an error, some may have. */
int vel_shared_fifo_write(shared_fifo_region_s* region, const void* data, unsigned long length);
int vel_shared_fifo_read(shared_fifo_region_s* region, void* data, unsigned long length);

/** How many bytes could be read, or written, without blocking. `*count` is written only on success. */
int vel_shared_fifo_get_data_available(shared_fifo_region_s* region, unsigned long* count);
int vel_shared_fifo_get_space_available(shared_fifo_region_s* region, unsigned long* count);

/** Makes every transfer and query fail, those that are blocked included. A simulation that meets this ends. */
int vel_shared_fifo_abort(shared_fifo_region_s* region);

/** Drops the data and lifts an abort, and wakes the waiters: a blocked writer takes up the room. */
int vel_shared_fifo_reset(shared_fifo_region_s* region);

#ifdef __cplusplus
}
#endif

#endif
