#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/vel_tsi.h"

namespace velsimhost {

/// One running simulation of a library, driven through the C interface alone.
///
/// Whatever fails throws `std::runtime_error`, with the library's own error text if it has one.
class Simulation {
public:
    /// The library stays loaded until the process ends, since a failed simulation cannot be destroyed.
    explicit Simulation(const std::string& libraryPath);
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;
    ~Simulation();

    /// A capability that is a parameter of the design fails with a plain message if the design lacks it.
    int capability(int code);
    /// 64 hexadecimal digits.
    std::string digest();

    /// Registers of up to 8 bytes, by their address in the design. The whole value moves between two cycles.
    uint64_t readRegister(int address, unsigned bytes);
    /// Registers of `bytes` each that lie one after the other from `address`, all written between the same two cycles:
    /// a kernel sees them change once.
    void writeRegisters(int address, unsigned bytes, std::initializer_list<uint64_t> values);

    void reset();

private:
    /// A function of the library.
    template <class Signature>
    struct Function {
        const char* name;
        Signature* address;
    };

    template <class Signature>
    Function<Signature> find(const char* name) const;
    template <class Signature, class... Arguments>
    void call(Function<Signature> function, Arguments... arguments);
    /// Empty if the library holds no error text.
    std::string drainErrorText();
    [[noreturn]] static void throwFailure(const char* function, int code, const std::string& errorText);

    void* const m_library;
    decltype(&vel_tsi_destroy) m_destroy;
    vel_tsi_handle* m_handle = nullptr;
};

}  // namespace velsimhost
