/*
 * Turns C calls into method calls on a handle, and exceptions into return codes. Nearly every
 * function passes a lambda to `call`, directly or through `callIf`; it checks the handle, runs the
 * lambda and records what it throws as the handle's error, after which further work is refused. A
 * lambda that returns a code instead of throwing leaves the handle usable. Creating a handle and
 * draining its error go around `call`: the first has no handle yet, and the second must work on
 * one in error.
 */
#include "host/vel_tsi.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "core/Notice.h"
#include "core/SimException.h"
#include "host/vel_tsi_handle.h"

using namespace vadarovozu;

namespace {

/// Runs a call's work on a handle that is fit for it. `work` returns a code, or nothing if it succeeds by not throwing.
template <class Work>
int call(vel_tsi_handle* handle, Work work) {
    if (!handle) return VEL_TSI_NULL_HANDLE;
    try {
        // This check can itself change the handle: an abort that the runner has met since the last
        // call becomes the handle's error here, before any work starts.
        if (handle->getHasError()) return VEL_TSI_FAILED;
        // The lambda's return type picks the branch at compile time, so work that returns nothing
        // needs no code of its own.
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            return VEL_TSI_OK;
        } else {
            return work();
        }
    } catch (const abi::__forced_unwind&) {
        throw;  // The host has cancelled this thread, and holding that up would abort the process.
    } catch (...) {
        // A rethrown abort of the simulation is taken as the runner keeps it, whose text may say more.
        const std::string text = describeCurrentException();
        if (!handle->getHasError()) handle->setError(text);
        return VEL_TSI_FAILED;
    }
}

/// The same for a call that refuses some arguments, without putting the handle in error.
template <class Work>
int callIf(bool argumentsAreGood, vel_tsi_handle* handle, Work work) {
    // Bad arguments still go through `call`, so the state of the handle is reported first: a null
    // handle with a null result pointer gives 211, not -1.
    return argumentsAreGood ? call(handle, work) : call(handle, [] { return VEL_TSI_BAD_ARGUMENT; });
}

// Call this inside the lambda or `try` block that handles its exception. Building a `std::string`
// from a null pointer directly would be undefined behaviour.
std::string required(const char* text, const char* what) {
    if (!text) VELSIM_THROW("The %1% is a null pointer.", what);
    return text;
}

// The host's address 8 becomes 72 with the offset of 64. The cast comes first, so the sum is
// unsigned and cannot overflow as a signed one could.
unsigned hostAddressOfRegister(int address) {
    return static_cast<unsigned>(address) + ManagerDesignSync::kRegisterAddressOffset;
}

// An empty result means an unknown code, which keeps it apart from a true answer of 0, such as a
// design without streams.
std::optional<int> capability(const DesignDescription& design, int code) {
    switch (code) {
        case VEL_TSI_CAP_STREAMS_FROM_HOST: return static_cast<int>(design.getFromHostStreams().size());
        case VEL_TSI_CAP_STREAMS_TO_HOST: return static_cast<int>(design.getToHostStreams().size());
        case VEL_TSI_CAP_CHAIN_LENGTH: return design.getParamValue("CHAIN_LENGTH");
        case VEL_TSI_CAP_APP_ID: return design.getParamValue("APP_ID");
        case VEL_TSI_CAP_REV_ID: return design.getParamValue("REV_ID");
        default: return std::nullopt;
    }
}

}  // namespace

int vel_tsi_initialize(vel_tsi_handle** handle, const char* name, int id) {
    if (!handle) return VEL_TSI_NULL_HANDLE;
    try {
        *handle = new vel_tsi_handle(required(name, "simulation's name"), id);
        return VEL_TSI_OK;
    } catch (const abi::__forced_unwind&) {
        // `*handle` is not set on this path, because the assignment never took place.
        throw;
    } catch (...) {
        // In two pieces, since there may be no memory to join them.
        writeToStandardError("vel_tsi_initialize: ");
        writeToStandardError(describeCurrentException());
        *handle = nullptr;
        return VEL_TSI_INITIALIZE_FAILED;
    }
}

int vel_tsi_destroy(vel_tsi_handle* handle) {
    const int code = call(handle, [] {});
    // The empty work above makes `call` do its checks only. Deletion waits until `call` has
    // returned, and a handle in error is kept so that its text can still be drained.
    if (code == VEL_TSI_OK) delete handle;
    return code;
}

int vel_tsi_reset(vel_tsi_handle* handle) {
    return call(handle, [&] { handle->reset(); });
}

int vel_tsi_get_capability(vel_tsi_handle* handle, int code, int* value) {
    return call(handle, [&] {
        const std::optional<int> answer = capability(handle->description(), code);
        // The code is judged before the pointer: code 99 with a null `value` gives 4, not -1. The
        // lambda's return type is deduced, so its returns must all be constants of the same
        // enumeration.
        if (!answer) return VEL_TSI_UNKNOWN_CAPABILITY;
        if (!value) return VEL_TSI_BAD_ARGUMENT;
        *value = *answer;
        return VEL_TSI_OK;
    });
}

int vel_tsi_drain_exceptions(vel_tsi_handle* handle, size_t* length, char** text) {
    if (!handle) return VEL_TSI_NULL_HANDLE;
    if (!length || !text) return VEL_TSI_BAD_ARGUMENT;
    // A negative result means that the copy could not be allocated. It is clamped below, so -1
    // gives a length of 0 along with VEL_TSI_OUT_OF_MEMORY.
    const long result = handle->drainExceptions(text);
    *length = std::max(result, 0L);
    return result < 0 ? VEL_TSI_OUT_OF_MEMORY : VEL_TSI_OK;
}

int vel_tsi_set_mapped_element(vel_tsi_handle* handle, int address, int value, int mask) {
    // The cast keeps the bits: -1 travels as 0xFFFFFFFF, and the cast in the getter below turns
    // such a word back into -1.
    return call(handle, [&] { handle->setMappedElement(address, static_cast<unsigned>(value), mask); });
}

int vel_tsi_get_mapped_element(vel_tsi_handle* handle, int address, int* value) {
    return callIf(value != nullptr, handle, [&] { *value = static_cast<int>(handle->getMappedElement(address)); });
}

int vel_tsi_mec_write_mapped_registers(vel_tsi_handle* handle, int address, const mapped_registers_data_s* entries,
                                       unsigned long count) {
    // A null array is accepted when `count` is 0.
    return callIf(entries || count == 0, handle,
                  [&] { handle->mecWriteMappedRegisters(hostAddressOfRegister(address), entries, count); });
}

int vel_tsi_mec_read_mapped_registers(vel_tsi_handle* handle, int address, mapped_registers_data_s* entries,
                                      unsigned long count) {
    return callIf(entries || count == 0, handle,
                  [&] { handle->mecReadMappedRegisters(hostAddressOfRegister(address), entries, count); });
}

int vel_tsi_mec_write_mapped_memories(vel_tsi_handle* handle, int address, const mapped_memories_data_s* entries,
                                      unsigned long count) {
    // Memory addresses go through as they are, without the offset that the register calls add.
    return callIf(entries || count == 0, handle, [&] { handle->mecWriteMappedMemories(address, entries, count); });
}

int vel_tsi_mec_read_mapped_memories(vel_tsi_handle* handle, int address, mapped_memories_data_s* entries,
                                     unsigned long count) {
    return callIf(entries || count == 0, handle, [&] { handle->mecReadMappedMemories(address, entries, count); });
}

int vel_tsi_stream_abort(vel_tsi_handle* handle) {
    return call(handle, [&] { handle->streamAbort(); });
}

int vel_tsi_wait_stream_irq_cb(vel_tsi_handle* handle, int /*unused*/, const void* context,
                               int (*callback)(const void*)) {
    // The handle's method returns a code of its own, so a design without an interrupt source gives
    // -1 without putting the handle in error.
    return call(handle, [&] { return handle->waitForInterrupt(context, callback); });
}

int vel_tsi_wait_stream_irq(vel_tsi_handle* handle, int /*unused*/) {
    // Printed before the handle is looked at, so even a null handle gets the warning.
    writeToStandardOutput("Warning: Bitstream uses deprecated vel_tsi_wait_stream_irq function!\n");
    return vel_tsi_wait_stream_irq_cb(handle, 0, nullptr, nullptr);
}

int vel_tsi_enable_watchnodes(vel_tsi_handle* handle, const char* directory) {
    // `required` runs inside the lambda, so a null directory puts the handle in error and gives
    // VEL_TSI_FAILED, unlike the null strings of the parameter calls below.
    return call(handle, [&] { handle->enableWatchnodes(required(directory, "watchnode directory")); });
}

int vel_tsi_disable_watchnodes(vel_tsi_handle* handle) {
    return call(handle, [&] { handle->disableWatchnodes(); });
}

int vel_tsi_flush_watchnodes(vel_tsi_handle* handle) {
    return call(handle, [&] { handle->flushWatchnodes(); });
}

int vel_tsi_restrict_watchnodes(vel_tsi_handle* handle, const char* name, int start, int end) {
    return call(handle, [&] { handle->restrictWatchnodes(required(name, "watchnode name"), start, end); });
}

int vel_tsi_enable_fprintf(vel_tsi_handle* handle, const char* directory) {
    return call(handle, [&] { handle->enableFPrintf(required(directory, "fprintf directory")); });
}

int vel_tsi_redirect_debug_output(vel_tsi_handle* handle, const char* file) {
    return call(handle, [&] { handle->redirectDebugOutput(required(file, "debug output file")); });
}

int vel_tsi_redirect_debug_output_to_fd(vel_tsi_handle* handle, int descriptor) {
    // Descriptor 0 is accepted. The argument's type selects the overload: an `int` here, a file
    // name in the function above.
    return callIf(descriptor >= 0, handle, [&] { handle->redirectDebugOutput(descriptor); });
}

int vel_tsi_enable_debug_backup(vel_tsi_handle* handle, const char* file) {
    return call(handle, [&] { handle->enableDebugBackup(required(file, "debug backup file")); });
}

int vel_tsi_set_sim_parameter(vel_tsi_handle* handle, const char* name, const char* value) {
    return callIf(name && value, handle, [&] { handle->setSimParameter(name, value); });
}

int vel_tsi_get_sim_parameter(vel_tsi_handle* handle, const char* name, char* buffer, size_t length) {
    return callIf(name && buffer && length > 0, handle, [&] {
        // `callIf` has ruled out a length of 0, for which `length - 1` would wrap to a huge count.
        // With a length of 8, a longer value is cut to 7 characters, while "42" is followed by 5
        // zeros; the line below sets the eighth byte, which `strncpy` never reaches.
        std::strncpy(buffer, handle->getSimParameter(name).c_str(), length - 1);
        buffer[length - 1] = '\0';
    });
}
