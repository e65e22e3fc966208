#include "host/DesignDescription.h"

#include "core/SimException.h"

namespace vadarovozu {
namespace {

/// The place that the error text gives for a missing integer parameter. Hosts get to see that text, so it names the
/// class they know and is the same for every design and every build.
constexpr SourceLocation kParamLookUp{
    .function = "int tarquelsim::VelFile::getParamValue(std::string)", .file = "VelFile", .line = 143};

template <class Value>
const Value& lookUp(const std::unordered_map<std::string, Value>& table, const char* kind, const std::string& name,
                    SourceLocation where) {
    const auto found = table.find(name);
    if (found == table.end()) throwFormatted(where, "%1% '%2%' not found in .vel file.", kind, name);
    return found->second;
}

void addStream(DesignDescription::StreamTable& table, const char* direction, int number, PCIeBlockSync& block) {
    if (!table.try_emplace(number, &block).second) VELSIM_THROW("Stream %1% %2% is listed twice.", number, direction);
}

}  // namespace

ManagerBlock& DesignDescription::getBlock(const std::string& name) const {
    return *lookUp(m_blocksByName, "Block", name, VELSIM_HERE);
}

int DesignDescription::getParamValue(const std::string& name) const {
    return lookUp(m_params, "Param", name, kParamLookUp);
}

const std::string& DesignDescription::getStringParamValue(const std::string& name) const {
    return lookUp(m_stringParams, "String param", name, VELSIM_HERE);
}

void DesignDescription::addFromHostStream(int number, PCIeBlockSync& block) {
    addStream(m_fromHostStreams, "from the host", number, block);
}

void DesignDescription::addToHostStream(int number, PCIeBlockSync& block) {
    addStream(m_toHostStreams, "to the host", number, block);
}

void DesignDescription::enter(const std::string& name, ManagerBlockSync& block) {
    m_design.addBlock(block);
    m_blocksByName.try_emplace(name, &block);
}

}  // namespace vadarovozu
