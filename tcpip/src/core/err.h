#pragma once

#include <cstdint>

namespace vadarovozu {

/// The result of a call into the stack, or of a callback out of it. Anything but `ERR_OK` is a refusal.
using err_t = int8_t;

constexpr err_t ERR_OK = 0;
constexpr err_t ERR_MEM = -1;    ///< Out of memory, or the send queue is full.
constexpr err_t ERR_BUF = -2;    ///< No room for a header.
constexpr err_t ERR_RTE = -4;    ///< No route, or no interface.
constexpr err_t ERR_VAL = -6;    ///< Bad value.
constexpr err_t ERR_USE = -8;    ///< The address and port are taken.
constexpr err_t ERR_ABRT = -10;  ///< The connection was aborted. A callback that aborts its own must answer this.
constexpr err_t ERR_RST = -11;   ///< The peer reset the connection.
constexpr err_t ERR_CLSD = -12;  ///< Closed. The stack itself never gives this.
constexpr err_t ERR_CONN = -13;  ///< Not connected.
constexpr err_t ERR_ARG = -14;   ///< Illegal argument.

}  // namespace vadarovozu
