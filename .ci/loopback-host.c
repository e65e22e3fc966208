/* Sends a megabyte through each stream of the loopback design, and checks that every byte comes back as it went. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "host/vel_shared_fifo.h"
#include "host/vel_tsi.h"

/* Enumerators rather than `const int` objects, because the array sizes below must be constant
   expressions in C. */
enum { STREAMS = 2, BYTES = 1 << 20 };

struct stream {
    shared_fifo_region_s* from_host;
    shared_fifo_region_s* to_host;
    /* Totals since the start, which also serve as the next offsets into `out` and `in`. Neither
       exceeds BYTES. */
    unsigned long sent, received;
    unsigned char out[BYTES], in[BYTES];
};

/* Static, because 2 streams with two 1 MiB buffers each would strain the stack, and so that both
   totals start at 0. */
static struct stream streams[STREAMS];

static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Returns NULL on failure. `id` has to be the one given to vel_tsi_initialize, since it is part of
   the FIFO's name. */
static shared_fifo_region_s* open_fifo(int id, int number, const char* direction) {
    char name[256];
    shared_fifo_region_s* region = NULL;
    snprintf(name, sizeof name, VEL_SHARED_FIFO_NAME_FORMAT, "design", id, number, direction);
    return vel_shared_fifo_open(name, &region) == 0 ? region : NULL;
}

/* Writes what there is room for and reads what has come back, without waiting. */
static int move_what_fits(struct stream* s) {
    unsigned long space = 0, data = 0;
    if (vel_shared_fifo_get_space_available(s->from_host, &space)) return 0;
    /* Keeps the write within `out`: with 1048000 bytes sent and 4096 free, only the last 576 go.
       Once all are sent, this is 0. */
    if (space > BYTES - s->sent) space = BYTES - s->sent;
    if (vel_shared_fifo_write(s->from_host, s->out + s->sent, space)) return 0;
    s->sent += space;
    if (vel_shared_fifo_get_data_available(s->to_host, &data)) return 0;
    if (data > BYTES - s->received) data = BYTES - s->received;
    if (vel_shared_fifo_read(s->to_host, s->in + s->received, data)) return 0;
    s->received += data;
    return 1;
}

int main(void) {
    const int id = (int)getpid();
    /* One limit for the whole run, start-up included. The clock is monotonic, so setting the
       system's time does not move it. */
    const double deadline = seconds() + 60;
    const struct timespec pause = {0, 100000};
    unsigned long long seed = 1;
    vel_tsi_handle* handle = NULL;
    int i, all_back = 0;

    for (i = 0; i < STREAMS; ++i) {
        unsigned long byte;
        for (byte = 0; byte < BYTES; ++byte) {
            /* The seed runs on from one stream to the next, so the streams carry different bytes
               and a mix-up between them shows. The top byte is used because the low bits of such a
               generator repeat after short periods. */
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            streams[i].out[byte] = (unsigned char)(seed >> 56);
        }
    }
    /* The design runs from here on. A reset starts it over and empties its FIFOs, so it comes before any data. */
    if (vel_tsi_initialize(&handle, "design", id) != VEL_TSI_OK) return 1; /* It has said why on standard error. */
    if (vel_tsi_reset(handle) != VEL_TSI_OK) return 1;
    for (i = 0; i < STREAMS; ++i) {
        streams[i].from_host = open_fifo(id, i, "from");
        streams[i].to_host = open_fifo(id, i, "to");
        if (!streams[i].from_host || !streams[i].to_host) {
            fprintf(stderr, "cannot open the FIFOs of stream %d\n", i);
            return 1;
        }
    }

    /* The streams take turns and none waits for a full or empty FIFO, so data that comes back is
       drained even while more is still to be sent. */
    while (!all_back && seconds() < deadline) {
        all_back = 1;
        for (i = 0; i < STREAMS; ++i) {
            if (!move_what_fits(&streams[i])) {
                fprintf(stderr, "a FIFO of stream %d failed\n", i);
                return 1;
            }
            /* Stays 1 only if every stream is complete in this same pass. */
            all_back = all_back && streams[i].received == BYTES;
        }
        /* Yields the processor for 100 microseconds between passes instead of spinning. */
        nanosleep(&pause, NULL);
    }
    for (i = 0; i < STREAMS; ++i) {
        /* Also catches a run that the deadline ended, whose `received` falls short of BYTES. */
        if (streams[i].received != BYTES || memcmp(streams[i].out, streams[i].in, BYTES) != 0) {
            fprintf(stderr, "stream %d returned %lu of %d bytes, or other bytes than were sent\n", i,
                    streams[i].received, BYTES);
            return 1;
        }
        vel_shared_fifo_close(streams[i].from_host);
        vel_shared_fifo_close(streams[i].to_host);
    }
    if (vel_tsi_destroy(handle) != VEL_TSI_OK) return 1;
    printf("Each of the %d streams returned its %d bytes unchanged.\n", STREAMS, BYTES);
    return 0;
}
