#pragma once

#include <boost/multiprecision/cpp_int.hpp>

namespace vadarovozu::test {

/// The reference arithmetic for integers of any width. Its bit operations treat a negative value as two's complement.
using Big = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>, boost::multiprecision::et_off>;

inline Big powerOfTwo(unsigned exponent) {
    return Big(1) << exponent;
}

inline Big ones(unsigned width) {
    return powerOfTwo(width) - 1;
}

/// `value` times 2^`distance`, rounded down.
inline Big shiftedLeft(const Big& value, int distance) {
    return distance >= 0 ? value * powerOfTwo(distance) : (value - (value & ones(-distance))) / powerOfTwo(-distance);
}

}  // namespace vadarovozu::test
