#include "host/SharedFIFO.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/Notice.h"
#include "core/SimException.h"
#include "host/FifoTransfer.h"

namespace vadarovozu {
namespace {

constexpr const char* kWriting = "write data to";
constexpr const char* kReading = "read data from";

}  // namespace

SharedFIFO::SharedFIFO(const std::string& name, unsigned long capacity) : m_name(name) {
    check(vel_shared_fifo_create(name.c_str(), capacity, &m_region), "create");
}

SharedFIFO::~SharedFIFO() {
    // The name goes first, while the FIFO is still held: a simulation that takes the name over afterwards makes a new
    // object, whose name stays.
    removeName();
    if (const int error = vel_shared_fifo_destroy(m_region)) {
        printError("Failed to destroy shared FIFO '%1%' (%2%).\n", m_name, std::strerror(error));
    }
}

void SharedFIFO::reset() {
    check(vel_shared_fifo_reset(m_region), "reset");
}

void SharedFIFO::abort() {
    check(vel_shared_fifo_abort(m_region), "abort");
}

void SharedFIFO::abortQuietly() noexcept {
    vel_shared_fifo_abort(m_region);
}

void SharedFIFO::write(const void* data, unsigned long length) {
    check(vel_shared_fifo_write(m_region, data, length), kWriting);
}

void SharedFIFO::read(void* data, unsigned long length) {
    check(vel_shared_fifo_read(m_region, data, length), kReading);
}

void SharedFIFO::writeAtOnce(const void* data, unsigned long length) {
    check(shared_fifo::write(*m_region, data, length, shared_fifo::Shortage::refuse), kWriting);
}

bool SharedFIFO::tryRead(void* data, unsigned long length) {
    const int error = shared_fifo::read(*m_region, data, length, shared_fifo::Shortage::refuse);
    if (error != EAGAIN) check(error, kReading);
    return error == 0;
}

// These two are asked in every cycle, and go straight to the region, which is known to be this library's.

unsigned long SharedFIFO::getSpaceAvailable() const {
    uint64_t count = 0;
    check(shared_fifo::countBytesHeld(*m_region, count), "get space available for");
    return shared_fifo::mappingOf(*m_region).capacity - count;
}

unsigned long SharedFIFO::getDataAvailable() const {
    uint64_t count = 0;
    check(shared_fifo::countBytesHeld(*m_region, count), "get data available for");
    return count;
}

void SharedFIFO::removeName() const {
    shm_unlink(m_name.c_str());
}

void SharedFIFO::check(int error, const char* action) const {
    if (error) VELSIM_THROW("Failed to %1% shared FIFO '%2%' (%3%).", action, m_name, std::strerror(error));
}

}  // namespace vadarovozu
