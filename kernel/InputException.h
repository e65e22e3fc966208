#pragma once

#include <string>
#include <utility>

#include "core/SimException.h"

namespace vadarovozu {

/// A kernel in strict input mode had a read due that its input could not serve.
class InputException : public SimException {
public:
    InputException(const std::string& message, std::string inputName)
        : SimException(message), m_inputName(std::move(inputName)) {}

    const std::string& getInputName() const { return m_inputName; }

private:
    std::string m_inputName;
};

/// The input's stream had ended.
class InputDoneException : public InputException {
public:
    using InputException::InputException;
};

/// The input had no word on offer.
class InputEmptyException : public InputException {
public:
    using InputException::InputException;
};

}  // namespace vadarovozu
