#pragma once

#include <string>

#include "host/vel_shared_fifo.h"
#include "host/vel_tsi.h"

namespace vadarovozu::test {

/// A simulation library, loaded as a host loads it and kept for good. Its members are the library's C functions.
///
/// It shares no state with the modules that the test program is linked with, nor with the library of another design.
class DesignLibrary {
    void* const m_library;  // First, since the functions are looked up in it.

public:
    /// `target` is what `velsim_add_simulation` made, and is among the test's `DESIGNS`. Throws if it will not load.
    explicit DesignLibrary(const std::string& target);

    /// Throws for a symbol that the library lacks.
    void* symbol(const char* name) const;

#define VELSIM_IMPORT(name) decltype(&::name) const name = reinterpret_cast<decltype(&::name)>(symbol(#name))
    VELSIM_IMPORT(vel_tsi_initialize);
    VELSIM_IMPORT(vel_tsi_destroy);
    VELSIM_IMPORT(vel_tsi_reset);
    VELSIM_IMPORT(vel_tsi_get_capability);
    VELSIM_IMPORT(vel_tsi_drain_exceptions);
    VELSIM_IMPORT(vel_tsi_set_mapped_element);
    VELSIM_IMPORT(vel_tsi_get_mapped_element);
    VELSIM_IMPORT(vel_tsi_mec_write_mapped_registers);
    VELSIM_IMPORT(vel_tsi_mec_read_mapped_registers);
    VELSIM_IMPORT(vel_tsi_mec_write_mapped_memories);
    VELSIM_IMPORT(vel_tsi_mec_read_mapped_memories);
    VELSIM_IMPORT(vel_tsi_stream_abort);
    VELSIM_IMPORT(vel_tsi_wait_stream_irq_cb);
    VELSIM_IMPORT(vel_tsi_enable_watchnodes);
    VELSIM_IMPORT(vel_tsi_disable_watchnodes);
    VELSIM_IMPORT(vel_tsi_flush_watchnodes);
    VELSIM_IMPORT(vel_tsi_restrict_watchnodes);
    VELSIM_IMPORT(vel_tsi_enable_fprintf);
    VELSIM_IMPORT(vel_tsi_redirect_debug_output);
    VELSIM_IMPORT(vel_tsi_redirect_debug_output_to_fd);
    VELSIM_IMPORT(vel_tsi_enable_debug_backup);
    VELSIM_IMPORT(vel_tsi_set_sim_parameter);
    VELSIM_IMPORT(vel_tsi_get_sim_parameter);
    VELSIM_IMPORT(vel_shared_fifo_open);
    VELSIM_IMPORT(vel_shared_fifo_close);
    VELSIM_IMPORT(vel_shared_fifo_write);
    VELSIM_IMPORT(vel_shared_fifo_read);
    VELSIM_IMPORT(vel_shared_fifo_get_data_available);
    VELSIM_IMPORT(vel_shared_fifo_get_space_available);
    VELSIM_IMPORT(vel_shared_fifo_abort);
    VELSIM_IMPORT(vel_shared_fifo_reset);
#undef VELSIM_IMPORT
};

}  // namespace vadarovozu::test
