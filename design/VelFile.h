#pragma once

#include <string>

#include "host/DesignDescription.h"

namespace tarquelsim {

/// The shipped design: a `BrightnessKernel` and the four standard register blocks. It has no streams.
class VelFile : public vadarovozu::DesignDescription {
public:
    explicit VelFile(const std::string& simulationName);

private:
    void addBlocks();
    void placeRegisters();
    void setParams();
};

}  // namespace tarquelsim
