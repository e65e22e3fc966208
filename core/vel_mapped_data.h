/* The records of batched host transfers. Part of the C interface: this header is valid C99 and C++. */
#ifndef VEL_MAPPED_DATA_H
#define VEL_MAPPED_DATA_H

#include <stdint.h>

/** The bit of `mapped_registers_data_s.valid` that counts. */
#define VEL_MAPPED_REGISTER_VALID 1U

/** The bits of `mapped_memories_data_s.data` that count. */
#define VEL_MAPPED_MEMORY_DATA_MASK UINT64_C(0xFFFFFFFFF)

/** One byte address of a batched register transfer. 4 bytes. */
typedef struct mapped_registers_data_s {
    uint8_t data;
    uint8_t valid; /**< Bit 0: whether a write stores this byte. Reads leave it 0. */
    uint16_t unused;
} mapped_registers_data_s;

/** One word address of a batched memory transfer. 8 bytes. */
typedef struct mapped_memories_data_s {
    uint64_t data; /**< The word in bits 0 to 35. Writes ignore the rest, and reads leave it 0. */
} mapped_memories_data_s;

#endif
