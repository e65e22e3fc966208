#include "host/SharedFIFO.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/Notice.h"
#include "core/SimException.h"
#include "host/FifoLock.h"
#include "host/FifoRegion.h"
#include "host/FifoTransfer.h"
#include "host/FifoWaker.h"

namespace vadarovozu {
namespace {

constexpr const char* kWriting = "write data to";
constexpr const char* kReading = "read data from";

using shared_fifo::Shortage;

}  // namespace

SharedFIFO::SharedFIFO(const std::string& name, unsigned long capacity) : m_name(name) {
    check(vel_shared_fifo_create(name.c_str(), capacity, &m_region), "create");
}

SharedFIFO::~SharedFIFO() {
    // The name goes first, while the FIFO is still held: a simulation that takes the name over afterwards makes a new
    // object, whose name stays.
    removeName();
    if (const int error = vel_shared_fifo_destroy(m_region))
        printError("Failed to destroy shared FIFO '%1%' (%2%).\n", m_name, std::strerror(error));
}

void SharedFIFO::reset() {
    shared_fifo::FifoLock lock(*m_region, shared_fifo::Taking::wait);
    check(lock.error(), "reset");
    m_heldBack.clear();
    lock.clearRing();
}

void SharedFIFO::abort() {
    shared_fifo::FifoLock lock(*m_region, shared_fifo::Taking::wait);
    check(lock.error(), "abort");
    lock.markAborted();
}

void SharedFIFO::abortQuietly() noexcept {
    shared_fifo::abortWithoutWaiting(*m_region);
}

void SharedFIFO::write(const void* data, unsigned long length) {
    check(shared_fifo::write(*m_region, data, length, Shortage::wait), kWriting);
}

void SharedFIFO::read(void* data, unsigned long length) {
    check(shared_fifo::read(*m_region, data, length, Shortage::wait), kReading);
}

shared_fifo::FifoWaker& SharedFIFO::waker() const {
    return *shared_fifo::mappingOf(*m_region).waker;
}

bool SharedFIFO::sendHeldBack() const {
    if (m_heldBack.empty()) return true;
    const int error = shared_fifo::write(*m_region, m_heldBack.data(), m_heldBack.size(), Shortage::refuse);
    if (error == EBUSY) return false;
    check(error, kWriting);
    m_heldBack.clear();
    return true;
}

void SharedFIFO::writeAtOnce(const void* data, unsigned long length) {
    if (sendHeldBack()) {
        const int error = shared_fifo::write(*m_region, data, length, Shortage::refuse);
        if (error != EBUSY) return check(error, kWriting);
    }
    const auto* const bytes = static_cast<const std::byte*>(data);
    m_heldBack.insert(m_heldBack.end(), bytes, bytes + length);
}

bool SharedFIFO::tryRead(void* data, unsigned long length) {
    const int error = shared_fifo::read(*m_region, data, length, Shortage::refuse);
    if (error != EAGAIN && error != EBUSY) check(error, kReading);
    return error == 0;
}

// These two are asked in every cycle, and go straight to the region, which is known to be this library's.

unsigned long SharedFIFO::getSpaceAvailable() const {
    if (!sendHeldBack()) return 0;
    uint64_t count = 0;
    const int error = shared_fifo::countBytesHeld(*m_region, count, Shortage::refuse);
    if (error == EBUSY) return 0;
    check(error, "get space available for");
    return shared_fifo::mappingOf(*m_region).capacity - count;
}

unsigned long SharedFIFO::getDataAvailable() const {
    uint64_t count = 0;
    const int error = shared_fifo::countBytesHeld(*m_region, count, Shortage::refuse);
    if (error == EBUSY) return 0;
    check(error, "get data available for");
    return count;
}

void SharedFIFO::removeName() const {
    shared_fifo::removeName(m_name.c_str(), *m_region);
}

void SharedFIFO::check(int error, const char* action) const {
    if (error) VELSIM_THROW("Failed to %1% shared FIFO '%2%' (%3%).", action, m_name, std::strerror(error));
}

}  // namespace vadarovozu
