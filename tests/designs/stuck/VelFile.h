#pragma once

#include <string>

#include "host/DesignDescription.h"

namespace tarquelsim {

/// Answers the capability queries, and has no block that could count a cycle.
class VelFile : public vadarovozu::DesignDescription {
public:
    explicit VelFile(const std::string&) {
        setParam("CHAIN_LENGTH", 7);
        setParam("APP_ID", 8);
        setParam("REV_ID", 9);
    }
};

}  // namespace tarquelsim
