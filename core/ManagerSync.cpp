/*
 * Holds the list of blocks in a design and passes names, addresses and parameters on to them.
 * Addresses are placed by splitting a "<block>.<element>" name and offering the element to blocks
 * of that name until one accepts. The two debug streams are shared pointers, so standard output,
 * files and descriptors can replace one another.
 */
#include "core/ManagerSync.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "core/DescriptorStream.h"
#include "core/ManagerBlockIrqSync.h"
#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

struct ElementName {
    std::string block;
    std::string element;
};

/// Splits at the first point: an element's own name may hold more.
std::optional<ElementName> splitName(const std::string& name) {
    // For example, "dma.ctrl.start" gives block "dma" and element "ctrl.start".
    const size_t point = name.find('.');
    if (point == std::string::npos) return std::nullopt;
    return ElementName{.block = name.substr(0, point), .element = name.substr(point + 1)};
}

std::shared_ptr<std::ostream> standardOutput() {
    // The empty deleter keeps the shared pointer from destroying std::cout, which it does not own.
    return {&std::cout, [](std::ostream*) {}};
}

std::shared_ptr<std::ostream> openDebugFile(const std::string& path) {
    auto file = std::make_shared<std::ofstream>(path);
    if (!file->is_open()) VELSIM_THROW("Cannot open debug output file '%1%': %2%", path, std::strerror(errno));
    return file;
}

}  // namespace

ManagerDesignSync::ManagerDesignSync()
    : m_defaultDebugStream(standardOutput()), m_debugBackupStream(standardOutput()) {}

void ManagerDesignSync::addBlock(ManagerBlockSync& block) {
    m_blocks.push_back(&block);
    block.setManagerDesign(this);
    // The first source stays registered when a second one throws.
    if (auto* const source = dynamic_cast<ManagerBlockIrqSync*>(&block)) {
        if (m_interruptSource) VELSIM_THROW("More than one interrupt source in the design");
        m_interruptSource = source;
    }
}

void ManagerDesignSync::assignMappedRegisterAddress(uint32_t address, const std::string& name) const {
    const std::optional<ElementName> parts = splitName(name);
    if (!parts) VELSIM_THROW("Register name '%1%' is not properly formatted.", name);
    // Address 256 becomes 320 here. Memories get no such offset.
    const uint32_t hostAddress = address + kRegisterAddressOffset;
    for (ManagerBlockSync* block : m_blocks) {
        // Only a block with the right name is asked, and one that refuses does not end the search,
        // so blocks may share a name.
        if (block->getName() == parts->block && block->assignAddressToMappedRegister(hostAddress, parts->element))
            return;
    }
    VELSIM_THROW("Could not assign address to register '%1%.%2%'", parts->block, parts->element);
}

void ManagerDesignSync::assignMappedMemoryAddress(uint32_t address, const std::string& name) const {
    const std::optional<ElementName> parts = splitName(name);
    if (!parts) VELSIM_THROW("Mapped memory '%1%' is not properly formatted.", name);
    for (ManagerBlockSync* block : m_blocks) {
        if (block->getName() == parts->block && block->assignAddressToMappedMemory(address, parts->element)) return;
    }
    VELSIM_THROW("Could not assign address to memory '%1%'", name);
}

void ManagerDesignSync::setSimParameter(const std::string& name, const std::string& value) {
    for (ManagerBlockSync* block : m_blocks) block->setSimParameter(name, value);
}

std::string ManagerDesignSync::getSimParameter(const std::string& name) {
    for (ManagerBlockSync* block : m_blocks) {
        // Each block gets a fresh string, so nothing written by a block that then returns false
        // can reach the caller.
        if (std::string value; block->getSimParameter(name, value)) return value;
    }
    VELSIM_THROW("Simulation parameter '%1%' not found", name);
}

void ManagerDesignSync::redirectDefaultDebugStream(const std::string& file) {
    // The file is opened before the old stream is let go, so a failure leaves the old one in use.
    // Success may destroy the old stream, so a reference from getDefaultDebugStream must not be
    // kept across this call.
    m_defaultDebugStream = openDebugFile(file);
    printNotice("Will write debug output to: %1%\n", file);
}

void ManagerDesignSync::redirectDefaultDebugStream(int descriptor) {
    m_defaultDebugStream = std::make_shared<fdostream>(descriptor);
    printNotice("Will write debug output to file descriptor: %1%\n", descriptor);
}

void ManagerDesignSync::redirectDebugBackup(const std::string& file) {
    m_debugBackupStream = openDebugFile(file);
    // Reached only once the file is open, so a failed call does not switch the backup on.
    m_debugBackupEnabled = true;
    printNotice("Will write backup debug output to file: %1%\n", file);
}

}  // namespace vadarovozu
